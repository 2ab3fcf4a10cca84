"""The package as users install it: pip builds the module with CMake into a virtual environment."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def test_pip_installs_an_importable_package(tmp_path):
    for module in ("venv", "ensurepip", "setuptools", "pip"):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"{module} is not installed: no package build here")
    env_dir = tmp_path / "venv"
    # The system's packages stay visible (numpy, and setuptools for a build without a network).
    subprocess.check_call([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)])
    python = env_dir / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    build = subprocess.run(
        [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--quiet",
         str(ROOT)], env=env, capture_output=True, text=True)
    assert build.returncode == 0, build.stdout + build.stderr
    check = subprocess.run(
        [str(python), "-c",
         "import motif, numpy as np; "
         "x = np.cumsum(np.random.default_rng(1).standard_normal(2000)); "
         "r = motif.series(x, 16, threads=1); "
         "print(motif.__file__, motif.__version__, r.motifs[0].i < r.motifs[0].j)"],
        env=env, capture_output=True, text=True, cwd=tmp_path)
    assert check.returncode == 0, check.stderr
    path, version, ordered = check.stdout.split()
    assert path.startswith(str(env_dir)) and version == motif_version() and ordered == "True"


def motif_version():
    text = (ROOT / "pyproject.toml").read_text()
    return text.split('version = "', 1)[1].split('"', 1)[0]
