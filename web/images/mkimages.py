#!/usr/bin/python3
"""Draws the demonstration site's pictures (python3-pil), beside this script:

    SW1.png   a switch that is on, 18 x 16 pixels
    SW0.png   a switch that is off, 18 x 16 pixels
    logo.png  the kernel maker's logo, 671 x 162 pixels

The PNG files are kept in the repository; run this again after a change.
"""
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))


def switch(on):
    img = Image.new("RGB", (18, 16), (255, 255, 255))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((0, 2, 17, 13), radius=5, fill=(40, 160, 60) if on else (170, 170, 170),
                        outline=(60, 60, 60))
    knob = 8 if on else 1
    d.ellipse((knob, 3, knob + 8, 12), fill=(250, 250, 250), outline=(60, 60, 60))
    return img


def logo():
    w, h = 671, 162
    img = Image.new("RGB", (w, h), (255, 255, 255))
    d = ImageDraw.Draw(img)
    # A stylised chip: a square body with pins on every side.
    d.rectangle((20, 21, 140, 141), fill=(29, 79, 122))
    for i in range(6):
        x = 32 + i * 20
        d.rectangle((x, 6, x + 8, 21), fill=(120, 130, 140))
        d.rectangle((x, 141, x + 8, 156), fill=(120, 130, 140))
        d.rectangle((5, x - 11 + 10, 20, x - 3 + 10), fill=(120, 130, 140))
        d.rectangle((140, x - 11 + 10, 155, x - 3 + 10), fill=(120, 130, 140))
    d.polygon([(50, 50), (110, 50), (110, 66), (88, 66), (88, 118), (72, 118), (72, 66), (50, 66)],
              fill=(255, 255, 255))
    # The name in the built-in bitmap font, scaled up without smoothing.
    font = ImageFont.load_default()
    for text, scale, y, colour in (("TOVRIN", 9, 20, (29, 79, 122)),
                                   ("real-time kernel for Cortex-M4F", 2, 118, (90, 100, 110))):
        box = font.getbbox(text)
        small = Image.new("RGB", (box[2], box[3]), (255, 255, 255))
        ImageDraw.Draw(small).text((0, 0), text, font=font, fill=colour)
        big = small.resize((box[2] * scale, box[3] * scale), Image.NEAREST)
        img.paste(big, (180, y))
    return img


def main():
    switch(True).save(os.path.join(HERE, "SW1.png"), optimize=True)
    switch(False).save(os.path.join(HERE, "SW0.png"), optimize=True)
    logo().save(os.path.join(HERE, "logo.png"), optimize=True)


if __name__ == "__main__":
    main()
