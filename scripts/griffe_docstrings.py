"""A griffe extension of the documentation site (mkdocs.yml): array indexing written in a
docstring as text, "[piece][rank][file]", is shown as code, where Markdown would otherwise read
it as a reference link."""

import re

import griffe

INDEXING = re.compile(r"(?<![`\w])((?:\[\w+\]){2,})(?![`(\w])")


class IndexingAsCode(griffe.Extension):
    def on_instance(self, *, obj: griffe.Object, **kwargs: object) -> None:
        if obj.docstring is not None:
            obj.docstring.value = INDEXING.sub(r"`\1`", obj.docstring.value)
