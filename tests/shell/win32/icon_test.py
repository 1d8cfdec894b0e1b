"""The Windows icon file holds an image for every size Windows asks for at 100 % to 200 % scale, and
each entry is a whole PNG of the size its directory entry announces.

    python3 icon_test.py <kelvor-toolbox.ico>
"""

import struct
import sys
import unittest

ICON = None
SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


class Icon(unittest.TestCase):
    def test_sizes_and_images(self):
        with open(ICON, "rb") as file:
            data = file.read()
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind), (0, 1))
        sizes = []
        for index in range(count):
            width, height, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
            image = data[offset:offset + length]
            self.assertEqual(len(image), length)
            self.assertTrue(image.startswith(b"\x89PNG\r\n\x1a\n"))
            self.assertTrue(image.endswith(b"IEND\xaeB`\x82"))
            png_width, png_height = struct.unpack(">II", image[16:24])
            # A size of 256 is written as 0 in the directory.
            self.assertEqual((width or 256, height or 256), (png_width, png_height))
            self.assertEqual((planes, bits), (1, 32))
            sizes.append(png_width)
        self.assertEqual(sorted(sizes), SIZES)


if __name__ == "__main__":
    ICON = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
