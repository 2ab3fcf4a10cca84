"""Builds the compiled module with the project's CMake build (the same as `cmake --build`)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    """Configures the project without its tests, builds the module target and places the built
    library where setuptools expects the extension."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DMOTIF_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        # Every core, unless CMAKE_BUILD_PARALLEL_LEVEL says how many jobs.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", str(build), "--target", "motif_python",
                               "--parallel", jobs])
        built = sorted((build / "python" / "motif").glob("_motif*.so"))
        if not built:
            raise RuntimeError(f"the build made no _motif module in {build / 'python' / 'motif'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)


setup(ext_modules=[Extension("motif._motif", sources=[])], cmdclass={"build_ext": CMakeBuild})
