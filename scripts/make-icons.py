#!/usr/bin/python3
"""Draws the application icons into shell/icons/.

The artwork: the wordmark "Zelkora" in white on a full-bleed square of solid green
(58, 183, 92), fully opaque. Sizes below 64 pixels are too small for the wordmark to be
legible, so they carry a bold "Z" instead. The output is reproducible: the same font and
Pillow give the same bytes. The ICO and ICNS containers are packed here rather than by
Pillow, whose writers choose their own image order and formats.

Run with Debian's interpreter: /usr/bin/python3 scripts/make-icons.py
Needs python3-pil and fonts-dejavu-core.
"""

import io
import pathlib
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

GREEN = (58, 183, 92, 255)
WHITE = (255, 255, 255, 255)
FONT = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")
SUPERSAMPLE = 4
WORDMARK_MIN_SIZE = 64

# ICO images in file order; the first one is the default window icon (32 x 32).
ICO_SIZES = [32, 16, 24, 48, 64, 256]
# ICNS element types holding PNG data, with their pixel sizes.
ICNS_TYPES = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
              (b"ic09", 512), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512)]


def fit_font(text: str, box: int) -> ImageFont.FreeTypeFont:
    """The largest font size whose rendering of text fits a square of side box."""
    size = box
    while size > 1:
        font = ImageFont.truetype(str(FONT), size)
        left, top, right, bottom = font.getbbox(text)
        if right - left <= box and bottom - top <= box:
            return font
        size -= 1
    return ImageFont.truetype(str(FONT), 1)


def draw(size: int) -> Image.Image:
    big = size * SUPERSAMPLE
    image = Image.new("RGBA", (big, big), GREEN)
    text = "Zelkora" if size >= WORDMARK_MIN_SIZE else "Z"
    margin = 0.14 if text == "Z" else 0.10
    font = fit_font(text, int(big * (1 - 2 * margin)))
    left, top, right, bottom = font.getbbox(text)
    x = (big - (right - left)) / 2 - left
    y = (big - (bottom - top)) / 2 - top
    ImageDraw.Draw(image).text((x, y), text, font=font, fill=WHITE)
    small = image.resize((size, size), Image.Resampling.LANCZOS)
    # Resampling keeps alpha at 255 already; set it explicitly so no rounding can leak in.
    small.putalpha(255)
    return small


def png_bytes(image: Image.Image) -> bytes:
    out = io.BytesIO()
    image.save(out, format="PNG", optimize=False, compress_level=9)
    return out.getvalue()


def pack_ico(images: list[bytes], sizes: list[int]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for data, size in zip(images, sizes):
        side = 0 if size >= 256 else size  # 0 stands for 256 in the one-byte fields
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def pack_icns(elements: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in elements)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> int:
    if not FONT.exists():
        print(f"make-icons: {FONT} is missing (install fonts-dejavu-core)", file=sys.stderr)
        return 1
    out = pathlib.Path(__file__).resolve().parent.parent / "shell" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    cache: dict[int, bytes] = {}

    def png(size: int) -> bytes:
        if size not in cache:
            cache[size] = png_bytes(draw(size))
        return cache[size]

    (out / "32x32.png").write_bytes(png(32))
    (out / "128x128.png").write_bytes(png(128))
    (out / "128x128@2x.png").write_bytes(png(256))
    (out / "icon.ico").write_bytes(pack_ico([png(s) for s in ICO_SIZES], ICO_SIZES))
    (out / "icon.icns").write_bytes(pack_icns([(kind, png(s)) for kind, s in ICNS_TYPES]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
