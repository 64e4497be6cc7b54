#!/usr/bin/env python3
"""Writes the application's line icons (assets/*.svg) in one style.

24x24 view box, 2 px round strokes, no fill. Each icon is a list of SVG
elements drawn with the stroke colour; "-white" and "-dark" variants are the
same drawing in another colour. Run from anywhere; the files are committed.
"""
import os

STROKE = "#334155"
VARIANTS = {"white": "#FFFFFF", "dark": "#1F2937"}

def p(d): return f'<path d="{d}"/>'
def c(x, y, r): return f'<circle cx="{x}" cy="{y}" r="{r}"/>'
def r(x, y, w, h, rx=2): return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}"/>'
def l(x1, y1, x2, y2): return p(f"M{x1} {y1}L{x2} {y2}")

ARROW_CCW = [p("M3 12a9 9 0 1 0 3-6.7"), p("M3 3v5h5")]
ARROW_CW = [p("M21 12a9 9 0 1 1-3-6.7"), p("M21 3v5h-5")]
TRASH = [p("M3 6h18"), p("M8 6V4h8v2"), p("M5 6l1 14h12l1-14"), l(10, 11, 10, 17), l(14, 11, 14, 17)]
FOLDER = p("M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z")
FILE = p("M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z")
CLOUD = p("M7 18a4 4 0 0 1-.5-8A6 6 0 0 1 18 9a4.5 4.5 0 0 1 0 9")
EYE = p("M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z")
BROOM = [l(20, 4, 11, 13), p("M11 13l-6 2-2 6 6-2 2-6z"), l(6, 17, 8, 19)]

ICONS = {
    "x": [l(6, 6, 18, 18), l(18, 6, 6, 18)],
    "check": [p("M4 12l5 5L20 6")],
    "plus": [l(12, 5, 12, 19), l(5, 12, 19, 12)],
    "search": [c(11, 11, 7), l(16, 16, 21, 21)],
    "pencil": [p("M16 3l5 5L8 21H3v-5z"), l(13, 6, 18, 11)],
    "save": [p("M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"), p("M7 3v5h8V3"), r(7, 13, 10, 8, 1)],
    "save-pen": [p("M12 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11l5 5v3"), p("M7 3v5h8V3"), p("M19 14l3 3-5 5h-3v-3z")],
    "settings": [c(12, 12, 3), p("M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1")],
    "info": [c(12, 12, 9), l(12, 11, 12, 16), l(12, 8, 12, 8.01)],
    "link": [p("M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"), p("M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1")],
    "refresh-ccw": [p("M3 12a9 9 0 0 1 15-6.7L21 8"), p("M21 3v5h-5"), p("M21 12a9 9 0 0 1-15 6.7L3 16"), p("M3 21v-5h5")],
    "rotate-ccw": ARROW_CCW,
    "rotate-cw": ARROW_CW,
    "rotate-cw-fading-clock": ARROW_CW + [p("M12 8v4l3 2")],
    "undo": [p("M9 14L4 9l5-5"), p("M4 9h11a5 5 0 0 1 0 10h-3")],
    "redo": [p("M15 14l5-5-5-5"), p("M20 9H9a5 5 0 0 0 0 10h3")],
    "trash": TRASH,
    "trash-large": TRASH + [l(3, 6, 21, 6)],
    "upload": [p("M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"), p("M7 8l5-5 5 5"), l(12, 3, 12, 15)],
    "cloud-upload": [CLOUD, p("M9 15l3-3 3 3"), l(12, 12, 12, 21)],
    "cloud-download": [CLOUD, p("M9 18l3 3 3-3"), l(12, 12, 12, 21)],
    "folder-open": [p("M3 19V6a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v2"), p("M3 19l3-8h16l-3 8z")],
    "folder-plus": [FOLDER, l(12, 10, 12, 16), l(9, 13, 15, 13)],
    "file-plus": [FILE, p("M14 3v5h5"), l(12, 11, 12, 17), l(9, 14, 15, 14)],
    "file-clock": [FILE, p("M14 3v5h5"), c(12, 15, 3.5), p("M12 13.5V15l1 1")],
    "files": [p("M15 2H9a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h9a2 2 0 0 0 2-2V7z"), p("M15 2v5h5"), p("M4 7v13a2 2 0 0 0 2 2h9")],
    "clipboard-copy": [r(8, 3, 8, 4, 1), p("M16 5h2a2 2 0 0 1 2 2v3"), p("M8 5H6a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-2"), p("M21 14H11"), p("M15 10l-4 4 4 4")],
    "eye": [EYE, c(12, 12, 3)],
    "eye-closed": [p("M2 10s3.5 5 10 5 10-5 10-5"), l(4, 13, 2.5, 15.5), l(9, 14.7, 8.3, 17.5), l(15, 14.7, 15.7, 17.5), l(20, 13, 21.5, 15.5)],
    "lock-keyhole-open": [r(4, 11, 16, 10), p("M8 11V7a4 4 0 0 1 7.7-1.5"), c(12, 16, 1.5)],
    "log-out": [p("M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4"), p("M16 17l5-5-5-5"), l(21, 12, 9, 12)],
    "globe-off": [c(12, 12, 9), p("M3 12h18"), p("M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18"), l(3, 3, 21, 21)],
    "layers-2": [p("M12 3l9 5-9 5-9-5z"), p("M3 13l9 5 9-5")],
    "shapes": [p("M8 3l5 8H3z"), r(13, 13, 8, 8, 1), c(7, 17, 4)],
    "signal": [l(4, 20, 4, 17), l(9, 20, 9, 13), l(14, 20, 14, 9), l(19, 20, 19, 4)],
    "radio": [c(12, 12, 2), p("M8 8a5.7 5.7 0 0 0 0 8"), p("M16 8a5.7 5.7 0 0 1 0 8"), p("M5 5a10 10 0 0 0 0 14"), p("M19 5a10 10 0 0 1 0 14")],
    "slider": [l(4, 7, 20, 7), l(4, 17, 20, 17), c(9, 7, 2.5), c(15, 17, 2.5)],
    "squares-unite": [p("M4 4h10v6h6v10H10v-6H4z")],
    "squares-subtract": [r(4, 4, 10, 10), p("M14 10h6v10H10v-6")],
    "square-mouse-pointer": [p("M12 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h7"), p("M21 12V5a2 2 0 0 0-2-2h-3"), p("M12 12l4 10 1.5-4.5L22 16z")],
    "sticky-note-minus": [p("M15 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10l6-6V5a2 2 0 0 0-2-2z"), p("M15 21v-6h6"), l(8, 10, 14, 10)],
    "flip-horizontal": [l(12, 3, 12, 21), p("M8 7L3 17h5z"), p("M16 7l5 10h-5z")],
    "flip-vertical": [l(3, 12, 21, 12), p("M7 8L17 3v5z"), p("M7 16l10 5v-5z")],
    "broom": BROOM,
    "broom-sparkles": BROOM + [p("M17 14l1 2 2 1-2 1-1 2-1-2-2-1 2-1z"), l(5, 5, 5, 8), l(3.5, 6.5, 6.5, 6.5)],
    "group": [r(3, 3, 8, 8, 1), r(13, 13, 8, 8, 1), p("M15 3h4a2 2 0 0 1 2 2v4"), p("M9 21H5a2 2 0 0 1-2-2v-4")],
    "octagon-minus": [p("M8 2h8l6 6v8l-6 6H8l-6-6V8z"), l(8, 12, 16, 12)],
    "pipette": [p("M19 3a2.8 2.8 0 0 1 2 4.8L17 12l-5-5 4-4a2.8 2.8 0 0 1 3 0z"), p("M12 7l-8 8v5h5l8-8")],
    "chevron-down": [p("M6 9l6 6 6-6")],
    "ethernet-port": [r(3, 5, 18, 14), p("M8 15v-3h2v-2h4v2h2v3z")],
}
VARIANT_OF = {"check-white": ("check", "white"), "chevron-down-dark": ("chevron-down", "dark"),
              "squares-subtract-dark": ("squares-subtract", "dark")}

def svg(elements, colour):
    body = "".join(elements)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" '
            f'stroke="{colour}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{body}</svg>\n')

def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets")
    os.makedirs(out, exist_ok=True)
    for name, elements in ICONS.items():
        with open(os.path.join(out, name + ".svg"), "w") as f:
            f.write(svg(elements, STROKE))
    for name, (base, variant) in VARIANT_OF.items():
        with open(os.path.join(out, name + ".svg"), "w") as f:
            f.write(svg(ICONS[base], VARIANTS[variant]))

if __name__ == "__main__":
    main()
