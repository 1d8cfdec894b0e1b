#!/usr/bin/env python3
"""The interface's own cut of the CJK font.

On Linux the page's Chinese text comes from Noto Sans CJK, two collections of about 20 MB each; the
web process keeps some 6 MiB of them mapped for the few hundred characters the interface shows. This
script cuts the simplified-Chinese face of both weights down to those characters and writes them as
WOFF2 files beside a stylesheet that names them, for exactly those characters, under the family
'KELVOR CJK'. Any other character (a key's name, a relay's message) still goes to the system's fonts.

The characters are every one from U+2E80 up (CJK punctuation, ideographs, full-width forms) in the
interface's sources and in the program's own messages, which the interface shows as they come.

    python3 ui/scripts/cjk-font.py            writes ui/src/fonts/ (needs fonts-noto-cjk and fonttools)
    python3 ui/scripts/cjk-font.py --check    fails when a character of the sources is not in the cut
"""

import io
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "ui" / "src" / "fonts"
FAMILY = "KELVOR CJK"
# The collections' simplified-Chinese face (index 2 in Debian's fonts-noto-cjk), by weight.
SYSTEM_FONTS = {
    400: pathlib.Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
    700: pathlib.Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"),
}
FACE_NAME = "Noto Sans CJK SC"
FIRST_CODE_POINT = 0x2E80
SOURCE_SUFFIXES = {".ts", ".tsx", ".html", ".css", ".cpp", ".hpp"}


def font_file(weight):
    return OUT / f"noto-sans-cjk-sc-{weight}.woff2"


def source_files():
    yield ROOT / "ui" / "index.html"
    for top in (ROOT / "ui" / "src", ROOT / "src"):
        for path in sorted(top.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and ".test." not in path.name and "test-support" not in path.parts:
                yield path


def characters():
    found = set()
    for path in source_files():
        found.update(ord(c) for c in path.read_text(encoding="utf-8") if ord(c) >= FIRST_CODE_POINT)
    return found


def ranges(code_points):
    """U+XXXX and U+XXXX-YYYY entries for a CSS unicode-range, consecutive code points merged."""
    entries, points = [], sorted(code_points)
    start = previous = points[0]
    for point in points[1:] + [None]:
        if point is not None and point == previous + 1:
            previous = point
            continue
        entries.append(f"U+{start:X}" if start == previous else f"U+{start:X}-{previous:X}")
        if point is not None:
            start = previous = point
    return entries


def stylesheet(code_points):
    unicode_range = ", ".join(ranges(code_points))
    faces = []
    for weight in SYSTEM_FONTS:
        faces.append(
            "@font-face {\n"
            f"  font-family: '{FAMILY}';\n"
            f"  src: url('./{font_file(weight).name}') format('woff2');\n"
            f"  font-weight: {weight};\n"
            "  font-style: normal;\n"
            f"  unicode-range: {unicode_range};\n"
            "}\n")
    return ("/* Written by ui/scripts/cjk-font.py from the sources' characters; do not edit by hand. */\n"
            + "\n".join(faces))


def collection_face(path):
    from fontTools.ttLib import TTCollection
    collection = TTCollection(str(path), lazy=True)
    for font in collection.fonts:
        if font["name"].getDebugName(1) == FACE_NAME:
            return font
    raise SystemExit(f"{path}: no face named {FACE_NAME}")


def cut(weight, code_points):
    from fontTools import subset
    font = collection_face(SYSTEM_FONTS[weight])
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(code_points))
    subsetter.subset(font)
    missing = set(code_points) - set(font.getBestCmap())
    if missing:
        raise SystemExit(f"{FACE_NAME} {weight} has no glyph for " + " ".join(chr(c) for c in sorted(missing)))
    data = io.BytesIO()
    font.flavor = "woff2"
    font.save(data)
    return data.getvalue()


def check(code_points):
    from fontTools.ttLib import TTFont
    problems = []
    expected = stylesheet(code_points)
    written = (OUT / "cjk.css").read_text(encoding="utf-8") if (OUT / "cjk.css").exists() else ""
    if written != expected:
        problems.append("ui/src/fonts/cjk.css does not name exactly the sources' characters")
    for weight in SYSTEM_FONTS:
        path = font_file(weight)
        if not path.exists():
            problems.append(f"{path.relative_to(ROOT)} is missing")
            continue
        missing = set(code_points) - set(TTFont(str(path))["cmap"].getBestCmap())
        if missing:
            problems.append(f"{path.relative_to(ROOT)} lacks " + " ".join(chr(c) for c in sorted(missing)))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("run: python3 ui/scripts/cjk-font.py", file=sys.stderr)
        return 1
    print(f"{len(code_points)} characters, both weights: in the cut")
    return 0


def main(arguments):
    code_points = characters()
    if "--check" in arguments:
        return check(code_points)
    OUT.mkdir(parents=True, exist_ok=True)
    for weight in SYSTEM_FONTS:
        font_file(weight).write_bytes(cut(weight, code_points))
    (OUT / "cjk.css").write_text(stylesheet(code_points), encoding="utf-8")
    print(f"{len(code_points)} characters written to {OUT.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
