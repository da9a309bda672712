// Move values and their coordinate text in both directions.
#include "check.hpp"

namespace zelto::test {

namespace {
// ---------------------------------------------------------------------------------------
// Move values and text

std::string parse(const std::string& text, ChessMove& move) {
    // ChessMove::from_str fails in two ways: it returns false and leaves a text in error, or it
    // throws a fault. Throwing the returned text as invalid_move brings both into one string: a
    // refusal reads "move: ...", a fault "fault: ...", and success is "".
    std::string error;
    std::string outcome = outcome_of([&] {
        if (!ChessMove::from_str(text, move, error)) {
            throw ChessError(ChessError::Kind::invalid_move, error);
        }
    });
    return outcome;
}

void test_chess_move() {
    // FROM is tested before the other two: 64, 64, 16 is wrong in all three and reports FROM. The
    // low six bits of 65535 are 63, a valid square, so it is refused only while the whole value is
    // compared.
    CHECK_EQ(outcome_of([] { ChessMove::new_move(0, 64, 0); }), fault("Invalid TO int"));
    CHECK_EQ(outcome_of([] { ChessMove::new_move(64, 64, 16); }), fault("Invalid FROM int"));
    CHECK_EQ(outcome_of([] { ChessMove::new_move(63, 63, 16); }), fault("Invalid SPECIAL int"));
    CHECK_EQ(outcome_of([] { ChessMove::new_move(65535, 0, 0); }), fault("Invalid FROM int"));
    CHECK_EQ(ChessMove::new_move(63, 63, 15).encoded, std::uint16_t{0xFFFF});
    // The from square fills bits 0 to 5, the to square bits 6 to 11 and the special code bits 12
    // to 15. For e1g1 that is 4 + (6 << 6) = 0x0184, and castling code 3 adds 0x3000.
    CHECK_EQ(ChessMove::new_move(4, 6, SPECIAL_CASTLE).encoded, std::uint16_t{0x3184});
    CHECK_EQ(ChessMove::new_move(4, 2, SPECIAL_CASTLE).encoded, std::uint16_t{0x3084});
    CHECK_EQ(ChessMove::new_move(60, 62, SPECIAL_CASTLE).encoded, std::uint16_t{0x3FBC});
    CHECK_EQ(ChessMove::new_move(60, 58, SPECIAL_CASTLE).encoded, std::uint16_t{0x3EBC});
    CHECK_EQ(ChessMove(0x3184).text(), std::string("e1g1"));
    CHECK_EQ(ChessMove(0x3EBC).text(), std::string("e8c8"));

    // Text says nothing of the board, so e1g1 reads as 0x0184 with code 0 and not as the castling
    // move 0x3184. The promotion letter counts in either case.
    const std::pair<const char*, std::uint16_t> parsed[] = {
        {"e2e4", 0x070C},  {"a1h8", 0x0FC0},  {"h8a1", 0x003F},
        {"e7e8q", 0x7F34}, {"e7e8Q", 0x7F34}, {"a7a8n", 0x4E30},
        {"a7a8b", 0x5E30}, {"a7a8R", 0x6E30}, {"e1g1", 0x0184},
    };
    for (const auto& [text, encoded] : parsed) {
        ChessMove move{0};
        CHECK_EQ(parse(text, move), std::string());
        CHECK_EQ(move.encoded, encoded);
    }
    ChessMove e2e4{0};
    parse("e2e4", e2e4);
    CHECK(e2e4.from() == 12 && e2e4.to() == 28 && e2e4.special() == 0);
    CHECK_EQ(ChessMove(0x7F34).text(), std::string("e7e8q"));

    const std::string notation =
        "move: Unsupported move notation. Must be 4 or 5 (promotion) characters. Found: ";
    // The errors show the order of the checks: length, then the fifth character, then the squares.
    // So i2e4x complains of its promotion letter and only i2e4q gets as far as the file. The last
    // text has four bytes but three characters, since \xC5\xA1 is one character in UTF-8.
    const std::pair<std::string, std::string> refused[] = {
        {"e2e", notation + "e2e"},
        {"e2e4qq", notation + "e2e4qq"},
        {"", notation},
        {"e2e4k", "move: Unsupported promotion type"},
        {"e2e4 ", "move: Unsupported promotion type"},
        {"i2e4x", "move: Unsupported promotion type"},
        {"i2e4q", fault("assertion failed: from_file <= 7")},
        {"E2E4", fault("assertion failed: from_file <= 7")},
        {"e9e4", fault("assertion failed: from_rank <= 7")},
        {"e0e4", fault("assertion failed: from_rank <= 7")},
        {"e2i4", fault("assertion failed: to_file <= 7")},
        {"e2e9", fault("assertion failed: to_rank <= 7")},
        {"e2`4", fault("assertion failed: to_file <= 7")},
        {"a1\xC5\xA1", fault("Index out of range: move text has fewer than four characters")},
    };
    for (const auto& [text, expected] : refused) {
        ChessMove move{0};
        CHECK_EQ(parse(text, move), expected);
    }

    // Every move with code 0 or 4 to 7 reads back from its text; codes 1 to 3 print like 0.
    std::size_t mismatches = 0;
    for (unsigned raw = 0; raw < 0x8000; ++raw) {
        ChessMove move(static_cast<std::uint16_t>(raw)), back{0};
        std::string text = move.text();
        unsigned code = move.special();
        if (text.size() != (code >= SPECIAL_PROMOTE_KNIGHT ? 5u : 4u)) ++mismatches;
        if (!parse(text, back).empty()) ++mismatches;
        // Codes 1 to 3 leave no trace in the text, so the move read back has them cleared: 0x3184
        // returns as 0x0184.
        unsigned expected = code >= 1 && code <= 3 ? raw & 0x0FFF : raw;
        if (back.encoded != expected) ++mismatches;
    }
    CHECK_EQ(mismatches, std::size_t{0});
    // The one-word reader of the usual text against the rule character by character, over
    // the bytes at and around each range's ends and some far from them, in every position.
    std::vector<std::uint8_t> probes = {0x00, 0x01, 0x02, 0x7F, 0x80, 0x81, 0xB1, 0xE1, 0xFF};
    // These two loops cover '1' to '8' (0x31 to 0x38) and 'a' to 'h' (0x61 to 0x68) with a few
    // bytes on either side. 0xB1 and 0xE1 above are '1' and 'a' with the top bit set, which a
    // reader that drops that bit would accept.
    for (unsigned b = 0x2E; b <= 0x3A; ++b) probes.push_back(static_cast<std::uint8_t>(b));
    for (unsigned b = 0x5E; b <= 0x6A; ++b) probes.push_back(static_cast<std::uint8_t>(b));
    std::size_t word_mismatches = 0;
    for (std::uint8_t a : probes) {
        for (std::uint8_t b : probes) {
            for (std::uint8_t c : probes) {
                for (std::uint8_t d : probes) {
                    const char text[4] = {static_cast<char>(a), static_cast<char>(b),
                                          static_cast<char>(c), static_cast<char>(d)};
                    auto in_range = [](std::uint8_t byte, char base) {
                        // The cast back to eight bits wraps bytes below the base to large values,
                        // 0x60 - 'a' to 255, so one comparison covers both ends of the range.
                        return static_cast<std::uint8_t>(byte - base) <= 7;
                    };
                    const bool usual = in_range(a, 'a') && in_range(b, '1') && in_range(c, 'a') &&
                                       in_range(d, '1');
                    ChessMove move{0};
                    const bool read = ChessMove::from_usual_str(std::string_view(text, 4), move);
                    const unsigned from = (a - 'a') + 8u * (b - '1');
                    const unsigned to = (c - 'a') + 8u * (d - '1');
                    // For unusual text from and to are meaningless; they are used only after usual
                    // has been found true.
                    if (read != usual || (usual && move != ChessMove::make(from, to, 0))) {
                        ++word_mismatches;
                    }
                }
            }
        }
    }
    CHECK_EQ(word_mismatches, std::size_t{0});
    for (unsigned code = 8; code < 16; ++code) {
        // new_move accepts all sixteen codes, but text() has no spelling for 8 to 15 and must
        // fault. Only the start of the message is compared.
        ChessMove move = ChessMove::new_move(12, 28, static_cast<std::uint16_t>(code));
        CHECK(outcome_of([&] { move.text(); }).rfind("fault: ", 0) == 0);
    }
    // Moves are equal only with the same special code; a core error caught as any exception
    // says its message (native_perft prints it so).
    CHECK(ChessMove::make(12, 28, 0) != ChessMove::make(12, 28, SPECIAL_DOUBLE_PUSH));
    try {
        Board::from_fen("8/8/8/8/8/8/8/8 x - -");
    } catch (const std::exception& e) {
        // what() gives the bare message; the "fen: " in front of it elsewhere is added by
        // outcome_of.
        CHECK_EQ(std::string(e.what()), std::string("Invalid side-to-move"));
    }
}

}  // namespace

void run_chess_move() { test_chess_move(); }

}  // namespace zelto::test
