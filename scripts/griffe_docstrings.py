"""A griffe extension of the documentation site (mkdocs.yml): what a docstring writes as plain
text and Markdown would misread is shown as code. Array indexing, "[piece][rank][file]", would
be a reference link; a dunder, "__dict__", a power, "2**64", or a quoted star, "*", would
start bold or italic text."""

import re

import griffe

AS_CODE = re.compile(r"(?<![`\w])((?:\[\w+\]){2,}|__\w+__|\d+\*\*\d+|\"\*\")(?![`(\w])")


class NamesAsCode(griffe.Extension):
    def on_instance(self, *, obj: griffe.Object, **kwargs: object) -> None:
        if obj.docstring is not None:
            obj.docstring.value = AS_CODE.sub(r"`\1`", obj.docstring.value)
