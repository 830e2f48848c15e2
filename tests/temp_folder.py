"""The temporary folder every test of a ctest run gets as TMPDIR (tests/CMakeLists.txt):

    python3 temp_folder.py setup FOLDER    FOLDER made anew, empty (temp.setup, first)
    python3 temp_folder.py check FOLDER    fails, naming each entry and its size, when a
                                           test left anything in FOLDER; removes FOLDER
                                           when it is empty (temp.left_empty, last)
"""

import os
import shutil
import sys


def size(path):
    if os.path.isdir(path) and not os.path.islink(path):
        return sum(size(os.path.join(path, name)) for name in os.listdir(path))
    return os.lstat(path).st_size


def main(argv):
    if len(argv) != 3 or argv[1] not in ("setup", "check"):
        sys.exit(__doc__)
    command, folder = argv[1], argv[2]
    if command == "setup":
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        print(f"{folder}: empty")
        return 0
    left = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if not left:
        if os.path.isdir(folder):
            os.rmdir(folder)
        print(f"{folder}: left empty")
        return 0
    print(f"{folder}: {len(left)} entries left by the tests, "
          f"{sum(size(os.path.join(folder, name)) for name in left)} bytes:")
    for name in left:
        print(f"  {name}  {size(os.path.join(folder, name))} bytes")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
