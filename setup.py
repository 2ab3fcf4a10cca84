"""Builds the compiled module with the project's CMake build (the same as `cmake --build`)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def _missing_build_tools():
    """What the build lacks, as lines saying what to install: wheel (setuptools before 70.1 makes
    wheels with it; pip's --no-build-isolation takes it from this Python) and cmake."""
    missing = []
    try:
        import setuptools.command.bdist_wheel  # noqa: F401  (setuptools 70.1 and later)
    except ImportError:
        try:
            import wheel  # noqa: F401
        except ImportError:
            missing.append("the package wheel: pip install wheel (Debian: apt-get install "
                           "python3-wheel), or build without --no-build-isolation")
    if shutil.which("cmake") is None:
        missing.append("cmake: apt-get install cmake, or pip install cmake")
    return missing


def _say(text):
    """A line of the build's progress: pip shows it with -v, and its spinner moves with it."""
    print(f"motif: {text}", flush=True)


class CMakeBuild(build_ext):
    """Configures the project without its tests, builds the module target and places the built
    library where setuptools expects the extension."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        _say(f"configuring the CMake build in {build}")
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DMOTIF_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        # Every core, unless CMAKE_BUILD_PARALLEL_LEVEL says how many jobs.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        _say(f"building the module with CMake in {jobs} jobs (a few minutes; each step below)")
        subprocess.check_call(["cmake", "--build", str(build), "--target", "motif_python",
                               "--parallel", jobs])
        built = sorted((build / "python" / "motif").glob("_motif*.so"))
        if not built:
            raise RuntimeError(f"the build made no _motif module in {build / 'python' / 'motif'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)
        _say(f"built {built[0].name}")


if _missing_build_tools():
    sys.exit("Building motif needs " + "; and ".join(_missing_build_tools()))

setup(ext_modules=[Extension("motif._motif", sources=[])], cmdclass={"build_ext": CMakeBuild})
