"""Prints where the module goes under an install prefix, relative to it: the first directory of
packages this interpreter reads that lies under the prefix (/usr: Debian's
lib/python3/dist-packages, /usr/local: lib/python3.X/dist-packages, the user's base: the user's
site packages), else the interpreter's platlib for that prefix (then on PYTHONPATH)."""

import os
import site
import sys
import sysconfig

prefix = os.path.realpath(sys.argv[1])
read = site.getsitepackages() + [site.getusersitepackages()]
for path in read:
    real = os.path.realpath(path)
    if os.path.commonpath([real, prefix]) == prefix:
        relative = os.path.relpath(real, prefix)
        if relative.split(os.sep)[0] == "lib":
            print(relative)
            break
else:
    platlib = sysconfig.get_path("platlib", vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(platlib, prefix))
