#!/usr/bin/env python3
"""Paints the demo game's launcher skin: the window's background and frame, three announcements,
the progress bar's trough, fill and frame, and the close, settings and Play buttons.

    makeskin.py OUTPUT_FOLDER

Needs Debian's python3-pil and fonts-dejavu-core. The positions of these images in the window
are the gui keys of game.cfg.in; the two must change together.
"""
import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

FONTS = "/usr/share/fonts/truetype/dejavu/"
SERIF_BOLD = FONTS + "DejaVuSerif-Bold.ttf"
SERIF = FONTS + "DejaVuSerif.ttf"
SANS_BOLD = FONTS + "DejaVuSans-Bold.ttf"
SANS = FONTS + "DejaVuSans.ttf"

# Window layout; game.cfg.in repeats these numbers.
W, H = 800, 480
AD = (40, 104, 470, 250)          # announcement viewport: x, y, w, h
NEWS = (536, 104, 224, 250)       # news panel beside it
PROGRESS = (40, 420, 480, 40)     # progress widget
BAR = (12, 9, 456, 22)            # bar rectangle inside the progress widget
PLAY = (560, 404, 200, 60)
CLOSE = (758, 12, 30, 30)
SETTINGS = (722, 12, 30, 30)

GOLD = (232, 186, 92, 255)
GOLD_DARK = (120, 78, 22, 255)
GOLD_LIGHT = (255, 236, 170, 255)


class Rand:
    """A small fixed-seed generator, so that every run paints the same pictures."""

    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state % n


def vertical_gradient(size, stops):
    """stops: list of (position 0..1, rgba)."""
    w, h = size
    column = Image.new("RGBA", (1, h))
    px = column.load()
    for y in range(h):
        t = y / max(1, h - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                f = (t - p0) / max(1e-9, p1 - p0)
                px[0, y] = tuple(int(a + (b - a) * f) for a, b in zip(c0, c1))
                break
    return column.resize((w, h), Image.NEAREST)


def radial_glow(size, centre, radius, colour):
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    cx, cy = centre
    d.ellipse([cx - radius, cy - radius, cx + radius, cy + radius], fill=colour)
    return layer.filter(ImageFilter.GaussianBlur(radius / 2))


def ridge(size, base, amplitude, seed, colour, roughness=5):
    """A mountain silhouette filling the picture below a jagged line."""
    w, h = size
    r = Rand(seed)
    phases = [r.next(628) / 100.0 for _ in range(roughness)]
    points = [(0, h)]
    for x in range(0, w + 8, 8):
        y = base
        for k, ph in enumerate(phases):
            y -= amplitude / (k + 1) * math.sin(x / (90.0 / (k + 1)) + ph)
        points.append((x, y))
    points.append((w, h))
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    ImageDraw.Draw(layer).polygon(points, fill=colour)
    return layer


def stars(img, count, seed, top_fraction):
    d = ImageDraw.Draw(img)
    r = Rand(seed)
    w, h = img.size
    for _ in range(count):
        x, y = r.next(w), r.next(int(h * top_fraction))
        b = 140 + r.next(115)
        d.point((x, y), fill=(b, b, min(255, b + 25), 255))
        if r.next(9) == 0:
            d.point([(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)], fill=(b // 2, b // 2, b // 2 + 20, 255))


def text_with_shadow(img, xy, text, font, fill, shadow=(0, 0, 0, 230), blur=3, stroke=0, stroke_fill=None,
                     anchor="la"):
    layer = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(layer).text((xy[0] + 2, xy[1] + 3), text, font=font, fill=shadow, anchor=anchor,
                               stroke_width=stroke, stroke_fill=shadow)
    img.alpha_composite(layer.filter(ImageFilter.GaussianBlur(blur)))
    ImageDraw.Draw(img).text(xy, text, font=font, fill=fill, anchor=anchor, stroke_width=stroke,
                             stroke_fill=stroke_fill)


def gold_text(img, xy, text, font, anchor="la"):
    """Text filled with a vertical gold gradient, dark outline, soft shadow and glow."""
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).text(xy, text, font=font, fill=255, anchor=anchor)
    outline = Image.new("L", img.size, 0)
    ImageDraw.Draw(outline).text(xy, text, font=font, fill=255, anchor=anchor, stroke_width=3)
    glow = Image.new("RGBA", img.size, (255, 150, 40, 0))
    glow.putalpha(outline.filter(ImageFilter.GaussianBlur(9)).point(lambda v: v * 2 // 3))
    img.alpha_composite(glow)
    shadow = Image.new("RGBA", img.size, (0, 0, 0, 0))
    shadow.putalpha(ImageChops.offset(outline, 3, 4).filter(ImageFilter.GaussianBlur(3)))
    img.alpha_composite(shadow)
    dark = Image.new("RGBA", img.size, (70, 36, 6, 255))
    img.paste(dark, (0, 0), outline)
    box = mask.getbbox() or (0, 0, 1, 1)
    fill = vertical_gradient((img.size[0], box[3] - box[1]),
                             [(0.0, (255, 246, 200, 255)), (0.45, (246, 200, 96, 255)),
                              (0.55, (206, 142, 42, 255)), (1.0, (255, 214, 120, 255))])
    full = Image.new("RGBA", img.size, (0, 0, 0, 0))
    full.paste(fill, (0, box[1]))
    img.paste(full, (0, 0), mask)


def bevel_frame(d, rect, width=5):
    """A gilded frame drawn just outside rect."""
    x, y, w, h = rect
    for i in range(width):
        t = i / max(1, width - 1)
        c = tuple(int(a + (b - a) * (1 - abs(0.5 - t) * 2)) for a, b in zip(GOLD_DARK, GOLD_LIGHT))
        d.rectangle([x - 1 - i, y - 1 - i, x + w + i, y + h + i], outline=c)
    d.rectangle([x - width - 1, y - width - 1, x + w + width, y + h + width], outline=(30, 16, 4, 255))


def diamond(d, cx, cy, r, fill):
    d.polygon([(cx, cy - r), (cx + r, cy), (cx, cy + r), (cx - r, cy)], fill=fill)


def background_and_frame():
    """The whole window: painted scenery, title, panels and the gilded border. The announcement
    viewport stays transparent, since this image is drawn over the announcements."""
    img = vertical_gradient((W, H), [(0.0, (8, 8, 26, 255)), (0.45, (40, 18, 52, 255)),
                                     (0.72, (120, 40, 30, 255)), (1.0, (22, 10, 14, 255))])
    stars(img, 260, 11, 0.55)
    # A crescent moon: a disc with an offset disc cut out of it.
    img.alpha_composite(radial_glow((W, H), (600, 52), 56, (255, 210, 150, 90)))
    crescent = Image.new("L", (W, H), 0)
    m = ImageDraw.Draw(crescent)
    m.ellipse([580, 32, 620, 72], fill=255)
    m.ellipse([591, 28, 629, 66], fill=0)
    img.paste(Image.new("RGBA", (W, H), (255, 236, 200, 255)), (0, 0), crescent)
    img.alpha_composite(radial_glow((W, H), (400, 330), 240, (255, 96, 30, 90)))
    img.alpha_composite(ridge((W, H), 300, 46, 3, (42, 16, 30, 255)))
    img.alpha_composite(ridge((W, H), 350, 30, 5, (26, 10, 18, 255)))
    img.alpha_composite(ridge((W, H), 400, 18, 8, (12, 6, 10, 255)))
    # Embers drifting up from the valley.
    embers = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    e = ImageDraw.Draw(embers)
    r = Rand(21)
    for _ in range(70):
        x, y = r.next(W), 200 + r.next(260)
        s = 1 + r.next(3)
        e.ellipse([x, y, x + s, y + s], fill=(255, 150 + r.next(90), 60, 200))
    img.alpha_composite(embers.filter(ImageFilter.GaussianBlur(0.6)))
    img.alpha_composite(embers)

    # Title.
    gold_text(img, (40, 18), "ZANDOR", ImageFont.truetype(SERIF_BOLD, 52))
    d = ImageDraw.Draw(img)
    text_with_shadow(img, (46, 80), "C H R O N I C L E S   O F   T H E   E M B E R   C R O W N",
                     ImageFont.truetype(SANS_BOLD, 10), (220, 196, 150, 255), blur=2)

    # Darkened panels: news beside the announcements, the status band at the bottom.
    shade = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    s = ImageDraw.Draw(shade)
    nx, ny, nw, nh = NEWS
    s.rounded_rectangle([nx, ny, nx + nw, ny + nh], 8, fill=(8, 4, 12, 190))
    s.rounded_rectangle([26, 370, W - 26, H - 10], 10, fill=(6, 3, 8, 170))
    img.alpha_composite(shade)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([nx, ny, nx + nw, ny + nh], 8, outline=(150, 104, 40, 255), width=2)
    d.rounded_rectangle([26, 370, W - 26, H - 10], 10, outline=(110, 74, 28, 255), width=1)
    head = ImageFont.truetype(SERIF_BOLD, 15)
    text_with_shadow(img, (nx + nw // 2, ny + 14), "REALM NEWS", head, GOLD, anchor="ma", blur=2)
    d = ImageDraw.Draw(img)
    d.line([nx + 20, ny + 38, nx + nw - 20, ny + 38], fill=(150, 104, 40, 255), width=1)
    diamond(d, nx + nw // 2, ny + 38, 4, GOLD)
    body = ImageFont.truetype(SANS, 11)
    bold = ImageFont.truetype(SANS_BOLD, 11)
    items = [("Season of Embers", "The volcanic realm of Ashgard", "opens its gates."),
             ("Weekend event", "Double experience for all", "heroes until Monday."),
             ("Patch 1.4", "New dungeon: the Drowned", "Library. Balance changes.")]
    y = ny + 52
    for title, l1, l2 in items:
        diamond(d, nx + 18, y + 7, 3, (255, 140, 50, 255))
        d.text((nx + 28, y), title, font=bold, fill=(250, 226, 170, 255))
        d.text((nx + 28, y + 16), l1, font=body, fill=(200, 190, 176, 255))
        d.text((nx + 28, y + 30), l2, font=body, fill=(200, 190, 176, 255))
        y += 58
    d.text((nx + nw // 2, ny + nh - 22), "Realm: 127.0.0.1 (demo)", font=body, fill=(150, 200, 140, 255),
           anchor="ma")

    # Gilded frame round the announcements, then the hole they show through.
    bevel_frame(d, AD, 5)
    ax, ay, aw, ah = AD
    for cx, cy in ((ax - 3, ay - 3), (ax + aw + 2, ay - 3), (ax - 3, ay + ah + 2), (ax + aw + 2, ay + ah + 2)):
        diamond(d, cx, cy, 8, GOLD)
        diamond(d, cx, cy, 4, (140, 20, 20, 255))
    hole = Image.new("L", (W, H), 255)
    ImageDraw.Draw(hole).rectangle([ax, ay, ax + aw - 1, ay + ah - 1], fill=0)
    img.putalpha(ImageChops.multiply(img.getchannel("A"), hole))

    # Window border: dark edge, gold inner line, corner ornaments.
    d.rectangle([0, 0, W - 1, H - 1], outline=(10, 6, 4, 255), width=3)
    d.rectangle([4, 4, W - 5, H - 5], outline=GOLD_DARK, width=1)
    d.rectangle([6, 6, W - 7, H - 7], outline=GOLD, width=1)
    for cx, cy in ((6, 6), (W - 7, 6), (6, H - 7), (W - 7, H - 7)):
        diamond(d, cx, cy, 7, GOLD)
    return img


def announcement(headline, caption, sky, glow, seed, emblem):
    aw, ah = AD[2], AD[3]
    img = vertical_gradient((aw, ah), sky)
    stars(img, 90, seed, 0.45)
    img.alpha_composite(radial_glow((aw, ah), (aw * 2 // 3, ah * 3 // 5), 110, glow))
    img.alpha_composite(ridge((aw, ah), ah * 0.68, 26, seed + 1, (30, 14, 26, 255)))
    img.alpha_composite(ridge((aw, ah), ah * 0.82, 14, seed + 2, (10, 6, 10, 255)))
    emblem(img)
    band = Image.new("RGBA", (aw, ah), (0, 0, 0, 0))
    ImageDraw.Draw(band).rectangle([0, ah - 74, aw, ah], fill=(0, 0, 0, 150))
    img.alpha_composite(band.filter(ImageFilter.GaussianBlur(6)))
    gold_text(img, (18, ah - 72), headline, ImageFont.truetype(SERIF_BOLD, 28))
    text_with_shadow(img, (20, ah - 30), caption, ImageFont.truetype(SANS_BOLD, 13), (236, 226, 210, 255),
                     blur=2)
    return img


def volcano(img):
    aw, ah = img.size
    d = ImageDraw.Draw(img)
    d.polygon([(200, ah * 0.74), (300, 70), (330, 70), (440, ah * 0.74)], fill=(44, 16, 18, 255))
    lava = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(lava).polygon([(300, 70), (330, 70), (322, 150), (312, 200), (306, 140)],
                                 fill=(255, 120, 30, 255))
    img.alpha_composite(lava.filter(ImageFilter.GaussianBlur(4)))
    img.alpha_composite(radial_glow(img.size, (315, 60), 40, (255, 170, 60, 200)))


def swords(img):
    d = ImageDraw.Draw(img)
    for tip, base in (((240, 24), (400, 150)), ((420, 24), (260, 150))):
        length = math.hypot(base[0] - tip[0], base[1] - tip[1])
        ux, uy = (base[0] - tip[0]) / length, (base[1] - tip[1]) / length
        nx, ny = -uy, ux

        def at(along, across):
            return (tip[0] + ux * along + nx * across, tip[1] + uy * along + ny * across)

        d.polygon([at(0, 0), at(16, 6), at(length, 6), at(length, -6), at(16, -6)], fill=(214, 222, 238, 255))
        d.line([at(10, 0), at(length, 0)], fill=(140, 150, 170, 255), width=2)
        d.line([at(length, 22), at(length, -22)], fill=GOLD, width=8)
        d.line([at(length + 4, 0), at(length + 30, 0)], fill=(90, 52, 20, 255), width=7)
        px, py = at(length + 34, 0)
        d.ellipse([px - 6, py - 6, px + 6, py + 6], fill=GOLD)
    img.alpha_composite(radial_glow(img.size, (330, 90), 30, (200, 230, 255, 120)))


def tower(img):
    aw, ah = img.size
    d = ImageDraw.Draw(img)
    d.rectangle([300, 60, 350, ah * 0.78], fill=(20, 30, 36, 255))
    d.polygon([(292, 62), (325, 14), (358, 62)], fill=(16, 24, 30, 255))
    for wy in range(80, int(ah * 0.7), 26):
        d.rectangle([320, wy, 330, wy + 12], fill=(120, 255, 200, 255))
    water = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(water).rectangle([0, ah * 0.78, aw, ah], fill=(20, 80, 90, 160))
    img.alpha_composite(water)


def progress_images():
    pw, ph = PROGRESS[2], PROGRESS[3]
    bx, by, bw, bh = BAR
    back = vertical_gradient((bw, bh), [(0.0, (4, 2, 2, 255)), (0.3, (26, 16, 14, 255)), (1.0, (44, 30, 24, 255))])
    d = ImageDraw.Draw(back)
    d.line([0, 0, bw, 0], fill=(0, 0, 0, 255), width=2)
    front = vertical_gradient((bw, bh), [(0.0, (255, 214, 140, 255)), (0.45, (236, 120, 34, 255)),
                                         (0.55, (178, 56, 14, 255)), (1.0, (226, 104, 30, 255))])
    gloss = Image.new("RGBA", (bw, bh), (0, 0, 0, 0))
    g = ImageDraw.Draw(gloss)
    g.rounded_rectangle([2, 1, bw - 3, bh // 2 - 1], 4, fill=(255, 255, 255, 70))
    for x in range(-bh, bw, 14):   # diagonal sheen stripes
        g.polygon([(x, bh), (x + 6, bh), (x + 6 + bh, 0), (x + bh, 0)], fill=(255, 240, 200, 26))
    front.alpha_composite(gloss)
    frame = Image.new("RGBA", (pw, ph), (0, 0, 0, 0))
    f = ImageDraw.Draw(frame)
    f.rounded_rectangle([0, 0, pw - 1, ph - 1], 12, fill=(70, 46, 16, 255), outline=(20, 10, 2, 255), width=2)
    f.rounded_rectangle([3, 3, pw - 4, ph - 4], 10, outline=GOLD_LIGHT, width=1)
    f.rounded_rectangle([5, 5, pw - 6, ph - 6], 9, fill=(150, 104, 40, 255))
    f.rounded_rectangle([bx - 2, by - 2, bx + bw + 1, by + bh + 1], 4, fill=(20, 10, 2, 255))
    f.rectangle([bx, by, bx + bw - 1, by + bh - 1], fill=(0, 0, 0, 0))
    diamond(f, 6, ph // 2, 5, GOLD_LIGHT)
    diamond(f, pw - 7, ph // 2, 5, GOLD_LIGHT)
    return back, front, frame


def round_button(size, paint):
    s = size * 4   # drawn large and scaled down for smooth edges
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse([2, 2, s - 3, s - 3], fill=(20, 10, 2, 255))
    d.ellipse([6, 6, s - 7, s - 7], fill=GOLD)
    inner = vertical_gradient((s - 24, s - 24), [(0.0, (170, 40, 30, 255)), (1.0, (60, 8, 8, 255))])
    mask = Image.new("L", inner.size, 0)
    ImageDraw.Draw(mask).ellipse([0, 0, inner.size[0] - 1, inner.size[1] - 1], fill=255)
    img.paste(inner, (12, 12), mask)
    ImageDraw.Draw(img).ellipse([20, 16, s - 20, s // 2], fill=(255, 255, 255, 50))
    paint(ImageDraw.Draw(img), s)
    return img.resize((size, size), Image.LANCZOS)


def cross(d, s):
    m = s * 0.32
    d.line([m, m, s - m, s - m], fill=(255, 236, 200, 255), width=s // 9)
    d.line([s - m, m, m, s - m], fill=(255, 236, 200, 255), width=s // 9)


def gear(d, s):
    c = s / 2
    colour = (255, 236, 200, 255)
    for k in range(8):
        a = k * math.pi / 4
        x, y = c + math.cos(a) * s * 0.27, c + math.sin(a) * s * 0.27
        d.ellipse([x - s * 0.07, y - s * 0.07, x + s * 0.07, y + s * 0.07], fill=colour)
    d.ellipse([c - s * 0.24, c - s * 0.24, c + s * 0.24, c + s * 0.24], fill=colour)
    d.ellipse([c - s * 0.1, c - s * 0.1, c + s * 0.1, c + s * 0.1], fill=(110, 20, 16, 255))


def play_button():
    w, h = PLAY[2], PLAY[3]
    k = 3
    img = Image.new("RGBA", (w * k, h * k), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    r = h * k // 2 - 4
    d.rounded_rectangle([0, 0, w * k - 1, h * k - 1], r, fill=(20, 10, 2, 255))
    d.rounded_rectangle([5, 5, w * k - 6, h * k - 6], r - 5, fill=GOLD)
    body = vertical_gradient((w * k - 24, h * k - 24), [(0.0, (255, 170, 70, 255)), (0.48, (220, 84, 20, 255)),
                                                        (0.52, (168, 40, 10, 255)), (1.0, (236, 110, 30, 255))])
    mask = Image.new("L", body.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, body.size[0] - 1, body.size[1] - 1], r - 12, fill=255)
    img.paste(body, (12, 12), mask)
    gloss = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(gloss).rounded_rectangle([24, 16, w * k - 25, h * k // 2 - 4], r - 20,
                                            fill=(255, 255, 255, 60))
    img.alpha_composite(gloss)
    text_with_shadow(img, (w * k // 2, h * k // 2 + 2), "PLAY", ImageFont.truetype(SERIF_BOLD, 34 * k),
                     (255, 246, 220, 255), shadow=(60, 10, 0, 255), blur=4, stroke=3,
                     stroke_fill=(110, 30, 6, 255), anchor="mm")
    return img.resize((w, h), Image.LANCZOS)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def save(img, name):
        img.save(os.path.join(out, name), optimize=True)

    save(background_and_frame(), "frame.png")
    save(announcement("SEASON OF EMBERS", "The volcanic realm of Ashgard opens its gates.",
                      [(0.0, (30, 6, 12, 255)), (0.6, (150, 40, 20, 255)), (1.0, (60, 14, 10, 255))],
                      (255, 120, 40, 140), 31, volcano), "ad-embers.png")
    save(announcement("DOUBLE XP WEEKEND", "Every quest and every battle counts twice.",
                      [(0.0, (6, 12, 40, 255)), (0.6, (30, 70, 130, 255)), (1.0, (10, 20, 40, 255))],
                      (120, 190, 255, 120), 41, swords), "ad-weekend.png")
    save(announcement("PATCH 1.4", "New dungeon: the Drowned Library.",
                      [(0.0, (4, 20, 22, 255)), (0.6, (20, 90, 90, 255)), (1.0, (6, 24, 26, 255))],
                      (120, 255, 210, 110), 51, tower), "ad-patch.png")
    back, front, frame = progress_images()
    save(back, "progress-back.png")
    save(front, "progress-front.png")
    save(frame, "progress-frame.png")
    save(round_button(CLOSE[2], cross), "close.png")
    save(round_button(SETTINGS[2], gear), "settings.png")
    save(play_button(), "play.png")


if __name__ == "__main__":
    main()
