"""Generated files that are committed regenerate, byte for byte, on this
machine with the project's own set-up: the firmware's test images
(`-m tools.make_test_images`; its dog is a photo of the project's collection,
so this part waits for the collection beside the clone, ../shared) and the
example photo of the camera script (`-m tools.export_test_image`)."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
COLLECTION = ROOT.parent / "shared" / "data" / "catsdogs" / "test" / "dog"


class Regenerate(unittest.TestCase):
    def test_each_generated_file_is_what_its_tool_writes(self):
        cases = [
            ("app/test_images.cpp", ["tools.make_test_images", "--out"]),
            ("docs/examples/dog.png", ["tools.export_test_image", "1"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for committed, command in cases:
                with self.subTest(committed):
                    if committed == "app/test_images.cpp" and not COLLECTION.is_dir():
                        print(f"{committed}: not regenerated, no photo collection at {COLLECTION}")
                        continue
                    out = Path(tmp) / Path(committed).name
                    subprocess.run([sys.executable, "-m", *command, str(out)], cwd=ROOT, check=True, capture_output=True,
                                   timeout=120)
                    self.assertEqual(out.read_bytes(), (ROOT / committed).read_bytes(),
                                     f"{committed} is not what {command[0]} writes")


if __name__ == "__main__":
    unittest.main()
