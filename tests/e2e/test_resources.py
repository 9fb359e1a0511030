"""Images and the application operations through the real panel: PNG and ICO decoded by the
platform's decoder, images held per page and released with it, the developer-tools toggle and
the package type of the release flavour, and application-level listeners."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import PANEL_ADDRESS, Session, run_tests  # noqa: E402

ARGS = e2e_args.parse()
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "icons")


def png_rgba(data):
    """The test's own oracle for 8-bit RGBA, non-interlaced PNGs (what our icons are)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, color, interlace) == (8, 6, 0)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, list(out)


def main():
    with Session() as s:
        s.start_panel(ARGS.panel)
        page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)

        def read(name):
            with open(os.path.join(ICONS, name), "rb") as f:
                return f.read()

        def held(kind, rid):
            return page.invoke("image." + kind, {"rid": rid})

        def png_and_ico_decode_through_the_platform():
            data = read("icon-32.png")
            width, height, pixels = png_rgba(data)
            kind, rid = page.invoke("image.from_bytes", {"bytes": list(data)})
            assert kind == "ok", rid
            assert held("size", rid) == ("ok", {"width": width, "height": height})
            assert held("rgba", rid) == ("ok", pixels)
            # The same file by path decodes to the same pixels.
            kind, by_path = page.invoke("image.from_path", {"path": os.path.abspath(os.path.join(ICONS, "icon-32.png"))})
            assert kind == "ok" and by_path != rid, by_path
            assert held("rgba", by_path) == ("ok", pixels)
            # An ICO gives its largest image, every pixel there.
            kind, ico = page.invoke("image.from_bytes", {"bytes": list(read("icon.ico"))})
            assert kind == "ok", ico
            kind, size = held("size", ico)
            assert kind == "ok" and size["width"] == size["height"] >= 32, size
            kind, rgba = held("rgba", ico)
            assert kind == "ok" and len(rgba) == size["width"] * size["height"] * 4
            assert {0, 255} <= set(rgba[3::4]), "expected transparent and opaque pixels"

        def huge_header_png():
            # The 32-pixel icon with a header (and its CRC) that declares 100000 x 100000 pixels.
            data = read("icon-32.png")
            body = struct.pack(">II", 100000, 100000) + data[24:29]
            return data[:16] + body + struct.pack(">I", zlib.crc32(b"IHDR" + body)) + data[33:]

        def undecodable_input_gets_a_clear_answer():
            bad = {
                "not an image": ({"bytes": list(b"GIF89a....")}, "image format not supported: expected PNG or ICO"),
                "a truncated PNG": ({"bytes": list(read("icon-32.png")[:60])}, "cannot decode the png image"),
                # A valid header declaring a 100000 x 100000 image: refused before any allocation.
                "a declared size beyond the bounds": (
                    {"bytes": list(huge_header_png())},
                    "cannot decode the png image: image size 100000x100000 is out of bounds"),
            }
            for name, (args, prefix) in bad.items():
                kind, text = page.invoke("image.from_bytes", args)
                assert kind == "err" and text.startswith(prefix), (name, text)
            kind, text = page.invoke("image.from_path", {"path": "/nonexistent/icon.png"})
            assert kind == "err" and text.startswith("cannot read image /nonexistent/icon.png"), text
            assert page.invoke("app.name") == ("ok", "Orvella")

        def images_are_released_with_their_page():
            kind, rid = page.invoke("image.new", {"rgba": [9, 8, 7, 6], "width": 1, "height": 1})
            assert kind == "ok", rid
            assert held("rgba", rid) == ("ok", [9, 8, 7, 6])
            assert page.invoke("resources.close", {"rid": rid}) == ("ok", None)
            assert held("size", rid) == ("err", f"no image with id {rid}")
            kind, kept = page.invoke("image.new", {"rgba": [1, 2, 3, 4], "width": 1, "height": 1})
            assert kind == "ok"
            reloaded = s.web.navigate(page, PANEL_ADDRESS)
            assert reloaded.invoke("image.size", {"rid": kept}) == ("err", f"no image with id {kept}")
            return reloaded

        def application_operations():
            assert page.invoke("webview.internal_toggle_devtools") == (
                "err", "the developer tools are off in the release flavour of the panel")
            # A build tree is no installed package.
            assert page.invoke("app.package_type") == ("ok", None)
            listener = {"event": "panel://zwin-do-pigulki", "handler": 41}
            assert page.invoke("app.register_listener", listener) == ("ok", None)
            assert page.invoke("app.register_listener", listener) == ("err", "listener 41 is already registered")
            assert page.invoke("app.remove_listener", listener) == ("ok", None)
            assert page.invoke("app.register_listener", listener) == ("ok", None)

        def run_release():
            nonlocal page
            page = images_are_released_with_their_page()

        run_tests([
            ("PNG and ICO decode through the platform", png_and_ico_decode_through_the_platform),
            ("undecodable input gets a clear answer", undecodable_input_gets_a_clear_answer),
            ("images are released with their page", run_release),
            ("application operations", application_operations),
        ])


if __name__ == "__main__":
    main()
