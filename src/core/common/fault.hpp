// The one exception type the chess core throws.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zelto {

// Text of every fault that comes from a value that should have been there and was not:
// a missing FEN field, an empty history, an empty from square.
inline constexpr const char* ABSENT_VALUE = "Expected a value, found none";

class ChessError : public std::exception {
public:
    enum class Kind {
        internal_fault,  // a condition the code does not test for ahead
        invalid_fen,     // a FEN field rejected by the reader
        invalid_move,    // move text rejected by the parser
        // any other argument rejected, with a message of its own (the game rules' layer)
        invalid_argument,
    };

    ChessError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static ChessError fault(std::string message) {
        return {Kind::internal_fault, std::move(message)};
    }
    static ChessError absent() { return fault(ABSENT_VALUE); }
    static ChessError invalid(std::string message) {
        return {Kind::invalid_argument, std::move(message)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

}  // namespace zelto
