#!/usr/bin/python3
"""Makes the font that draws the bytes without a glyph of their own as marks.

Each mark is its short name cut out of a filled box with cut corners: drawn in the text colour, the
letters show the background through. The glyphs lie on a grid of 13 pixels to the em, the displays'
9.75 pt at 96 dpi, so that they are sharp there and at every whole scale factor.

    tools/marks/make_marks.py src/windows    writes plclink-marks-regular.ttf and -bold.ttf there

Needs Debian's python3-fonttools. The fonts are committed; run this after changing the marks.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

TABLE = os.path.join(os.path.dirname(__file__), "../../src/windows/marks.tsv")


def marks():
    """Code point of each mark and the text it shows."""
    found = {0xE000 + b: "%02X" % b for b in range(0x80, 0x100)}
    with open(TABLE, encoding="utf-8") as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                code, name = line.rstrip("\n").split("\t")[:2]
                found[int(code[2:], 16)] = name
    return found

PX = 100  # font units per pixel of the grid
EM = 13 * PX

# 3 x 5 pixel letters, top row first.
LETTERS = {
    "A": ".#.|#.#|###|#.#|#.#", "B": "##.|#.#|##.|#.#|##.", "C": ".##|#..|#..|#..|.##",
    "D": "##.|#.#|#.#|#.#|##.", "E": "###|#..|##.|#..|###", "F": "###|#..|##.|#..|#..",
    "G": ".##|#..|#.#|#.#|.##", "H": "#.#|#.#|###|#.#|#.#", "I": "###|.#.|.#.|.#.|###",
    "J": "..#|..#|..#|#.#|.#.", "K": "#.#|#.#|##.|#.#|#.#", "L": "#..|#..|#..|#..|###",
    "M": "#.#|###|###|#.#|#.#", "N": "##.|#.#|#.#|#.#|#.#", "O": ".#.|#.#|#.#|#.#|.#.",
    "P": "##.|#.#|##.|#..|#..", "Q": ".#.|#.#|#.#|##.|.##", "R": "##.|#.#|##.|#.#|#.#",
    "S": ".##|#..|.#.|..#|##.", "T": "###|.#.|.#.|.#.|.#.", "U": "#.#|#.#|#.#|#.#|###",
    "V": "#.#|#.#|#.#|#.#|.#.", "W": "#.#|#.#|###|###|#.#", "X": "#.#|#.#|.#.|#.#|#.#",
    "Y": "#.#|#.#|.#.|.#.|.#.", "Z": "###|..#|.#.|#..|###",
    "0": "###|#.#|#.#|#.#|###", "1": ".#.|##.|.#.|.#.|###", "2": "##.|..#|.#.|#..|###",
    "3": "##.|..#|.#.|..#|##.", "4": "#.#|#.#|###|..#|..#", "5": "###|#..|##.|..#|##.",
    "6": ".##|#..|###|#.#|###", "7": "###|..#|.#.|.#.|.#.", "8": "###|#.#|###|#.#|###",
    "9": "###|#.#|###|..#|##.",
}

BOX_BOTTOM, BOX_TOP = -1, 8  # pixels from the baseline
LETTER_TOP = 6  # the top row of the letters spans pixels 6 to 7


def glyph(text):
    """The mark for `text`: its box, with the letters as holes. Returns the glyph and advance."""
    pen = TTGlyphPen(None)

    def contour(points):
        pen.moveTo(points[0])
        for p in points[1:]:
            pen.lineTo(p)
        pen.closePath()

    box_width = 4 * len(text) + 1
    x0, x1 = 1, 1 + box_width
    y0, y1 = BOX_BOTTOM, BOX_TOP
    # Clockwise, with each corner cut off by a pixel's diagonal.
    contour([(x * PX, y * PX) for x, y in [(x0, y0 + 1), (x0, y1 - 1), (x0 + 1, y1), (x1 - 1, y1),
                                           (x1, y1 - 1), (x1, y0 + 1), (x1 - 1, y0), (x0 + 1, y0)]])
    for i, letter in enumerate(text):
        for row, pixels in enumerate(LETTERS[letter].split("|")):
            top = LETTER_TOP + 1 - row
            column = 0
            while column < 3:
                if pixels[column] != "#":
                    column += 1
                    continue
                start = column
                while column < 3 and pixels[column] == "#":
                    column += 1
                left = x0 + 1 + 4 * i + start
                right = x0 + 1 + 4 * i + column
                # Counter-clockwise: a hole in the box.
                contour([(left * PX, (top - 1) * PX), (right * PX, (top - 1) * PX),
                         (right * PX, top * PX), (left * PX, top * PX)])
    return pen.glyph(), (box_width + 2) * PX


def build(path, bold):
    order = [".notdef"]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (0, 0)}
    cmap = {}
    for code, text in marks().items():
        name = "uni%04X" % code
        glyphs[name], advance = glyph(text)
        metrics[name] = (advance, PX)
        cmap[code] = name
        order.append(name)

    style = "Bold" if bold else "Regular"
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=11 * PX, descent=-3 * PX)
    fb.setupNameTable({"familyName": "plclink marks", "styleName": style,
                       "copyright": "Copyright (c) the plclink authors; MIT licence"})
    fb.setupOS2(sTypoAscender=11 * PX, sTypoDescender=-3 * PX, sTypoLineGap=0,
                usWinAscent=11 * PX, usWinDescent=3 * PX, usWeightClass=700 if bold else 400,
                fsSelection=0x20 if bold else 0x40, achVendID="PLCL")
    fb.setupHead(macStyle=1 if bold else 0)
    fb.setupPost()
    fb.save(path)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    build(f"{out}/plclink-marks-regular.ttf", bold=False)
    build(f"{out}/plclink-marks-bold.ttf", bold=True)
