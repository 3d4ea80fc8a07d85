#!/usr/bin/env python3
"""Draws the launcher's embedded pictures and the executable's icon.

Run from this folder with Debian's python3-pil and fonts-dejavu-core:
    python3 makeimages.py
The PNGs it writes are committed; the build only embeds them.
"""
import math
from PIL import Image, ImageDraw, ImageFilter, ImageFont

RED = (255, 0, 0, 255)
DARK_RED = (115, 3, 3, 255)
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SERIF_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"


def button(letter_painter, name):
    """32 by 33, a 3-pixel red square outline inside a 1-pixel transparent border."""
    img = Image.new("RGBA", (32, 33), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rectangle([1, 1, 30, 31], outline=RED, width=3)
    letter_painter(d)
    img.save(name, optimize=True)


def letter(ch):
    def paint(d):
        font = ImageFont.truetype(BOLD, 19)
        box = d.textbbox((0, 0), ch, font=font)
        w, h = box[2] - box[0], box[3] - box[1]
        d.text((16 - w / 2 - box[0], 16.5 - h / 2 - box[1]), ch, font=font, fill=RED)
    return paint


def cross(d):
    d.line([8, 8, 23, 24], fill=RED, width=3)
    d.line([23, 8, 8, 24], fill=RED, width=3)


def attention(name):
    img = Image.new("RGBA", (40, 40), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.polygon([(15, 4), (25, 4), (22, 27), (18, 27)], fill=DARK_RED)
    d.ellipse([16, 30, 24, 38], fill=DARK_RED)
    img.save(name, optimize=True)


def logo(size):
    """The game's emblem: a night sky, a crowned shield with a sword, and the name."""
    s = size / 350.0
    img = Image.new("RGBA", (size, size), (0, 0, 0, 255))
    px = img.load()
    for y in range(size):
        for x in range(size):
            dx, dy = x / size - 0.5, y / size - 0.42
            r = math.sqrt(dx * dx + dy * dy)
            glow = max(0.0, 1.0 - r * 1.9)
            px[x, y] = (int(14 + 90 * glow ** 1.6), int(10 + 40 * glow ** 2), int(28 + 70 * glow), 255)
    d = ImageDraw.Draw(img)
    # Stars.
    seed = 7
    for _ in range(int(90 * s * s) + 10):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = seed % size
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        y = seed % int(size * 0.6)
        b = 120 + seed % 135
        d.point((x, y), fill=(b, b, min(255, b + 30), 255))

    def P(x, y):
        return (x * s, y * s)

    # Shield with a gold rim.
    shield = [P(175, 62), P(262, 92), P(254, 190), P(175, 262), P(96, 190), P(88, 92)]
    glow = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(glow).polygon(shield, fill=(255, 170, 40, 150))
    img.alpha_composite(glow.filter(ImageFilter.GaussianBlur(14 * s)))
    d = ImageDraw.Draw(img)
    d.polygon(shield, fill=(212, 160, 54, 255))
    inner = [P(175, 74), P(250, 100), P(243, 186), P(175, 248), P(107, 186), P(100, 100)]
    d.polygon(inner, fill=(120, 12, 18, 255))
    d.polygon([P(175, 74), P(250, 100), P(243, 186), P(175, 248)], fill=(96, 8, 14, 255))
    # Sword.
    d.polygon([P(170, 96), P(180, 96), P(180, 210), P(175, 226), P(170, 210)], fill=(225, 228, 236, 255))
    d.line([P(175, 98), P(175, 214)], fill=(150, 156, 170, 255), width=max(1, int(2 * s)))
    d.rectangle([P(140, 92), P(210, 101)], fill=(212, 160, 54, 255))
    d.rectangle([P(171, 70), P(179, 92)], fill=(90, 52, 20, 255))
    d.ellipse([P(167, 60), P(183, 76)], fill=(212, 160, 54, 255))
    # Crown.
    crown = [P(135, 56), P(150, 30), P(162, 48), P(175, 22), P(188, 48), P(200, 30), P(215, 56)]
    d.polygon(crown, fill=(236, 190, 70, 255))
    for cx, cy in ((150, 30), (175, 22), (200, 30)):
        d.ellipse([P(cx - 4, cy - 4), P(cx + 4, cy + 4)], fill=(255, 236, 160, 255))
    # Name.
    font = ImageFont.truetype(SERIF_BOLD, max(8, int(50 * s)))
    text = "ZANDOR"
    box = d.textbbox((0, 0), text, font=font)
    tx = (size - (box[2] - box[0])) / 2 - box[0]
    ty = 272 * s - box[1]
    shadow = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(shadow).text((tx + 3 * s, ty + 4 * s), text, font=font, fill=(0, 0, 0, 220))
    img.alpha_composite(shadow.filter(ImageFilter.GaussianBlur(3 * s)))
    d = ImageDraw.Draw(img)
    d.text((tx, ty), text, font=font, fill=(244, 206, 98, 255), stroke_width=max(1, int(2 * s)),
           stroke_fill=(92, 46, 8, 255))
    small = ImageFont.truetype(BOLD, max(6, int(13 * s)))
    sub = "CHRONICLES OF THE EMBER CROWN"
    box = d.textbbox((0, 0), sub, font=small)
    d.text(((size - (box[2] - box[0])) / 2 - box[0], 328 * s - box[1]), sub, font=small,
           fill=(200, 186, 160, 255))
    return img


if __name__ == "__main__":
    button(cross, "close.png")
    button(letter("P"), "play.png")
    button(letter("S"), "settings.png")
    attention("attention.png")
    logo(350).save("zandor.png", optimize=True)
    logo(256).save("../app/launcher.ico", sizes=[(256, 256)], bitmap_format="bmp")
