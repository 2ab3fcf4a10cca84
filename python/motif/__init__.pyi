from os import PathLike
from typing import Any, Callable, Literal, Optional, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

Progress = Callable[[str, int, int], Any]
Memory = Union[int, float, str, None]

class Match:
    def __init__(self, i: int, distance: float) -> None: ...
    @property
    def i(self) -> int: ...
    @property
    def distance(self) -> float: ...
    def to_dict(self) -> dict[str, Any]: ...

class Discord:
    def __init__(self, i: int, distance: float, neighbor: int) -> None: ...
    @property
    def i(self) -> int: ...
    @property
    def distance(self) -> float: ...
    @property
    def neighbor(self) -> int: ...
    def to_dict(self) -> dict[str, Any]: ...

class Motif:
    def __init__(
        self,
        distance: float,
        i: int,
        j: int,
        correlation: float,
        matches: Optional[list[Match]] = None,
    ) -> None: ...
    @property
    def distance(self) -> float: ...
    @property
    def i(self) -> int: ...
    @property
    def j(self) -> int: ...
    @property
    def correlation(self) -> float: ...
    @property
    def matches(self) -> Optional[list[Match]]: ...
    def to_dict(self) -> dict[str, Any]: ...

class Search:
    @property
    def found(self) -> bool: ...
    @property
    def distance_computations(self) -> int: ...
    @property
    def page_loads(self) -> int: ...
    @property
    def bound_tests(self) -> int: ...
    @property
    def brute_force_pairs(self) -> int: ...
    @property
    def cell_reads(self) -> int: ...
    @property
    def prepare(self) -> float: ...
    @property
    def first_pass(self) -> float: ...
    @property
    def merging(self) -> float: ...
    @property
    def searching(self) -> float: ...
    @property
    def seconds(self) -> float: ...
    @property
    def phases(self) -> dict[str, float]: ...
    def to_dict(self) -> dict[str, Any]: ...

class Result:
    @property
    def motifs(self) -> list[Motif]: ...
    @property
    def searches(self) -> list[Search]: ...
    @property
    def discords(self) -> list[Discord]: ...
    @property
    def distance_computations(self) -> int: ...
    @property
    def page_loads(self) -> int: ...
    @property
    def seconds(self) -> float: ...
    @property
    def seed(self) -> int: ...
    @property
    def parameters(self) -> dict[str, Any]: ...
    @property
    def complete(self) -> bool: ...
    def to_dict(self) -> dict[str, Any]: ...
    def to_frame(self) -> Any: ...

def series(
    x: Union[npt.ArrayLike, Sequence[float]],
    length: int,
    top: int = 1,
    exclusion: Optional[int] = None,
    threads: int = 0,
    memory: Memory = None,
    temp: Union[str, PathLike[str], None] = None,
    seed: Optional[int] = None,
    fast: bool = True,
    progress: Optional[Progress] = None,
    join: Optional[npt.ArrayLike] = None,
    discords: int = 0,
    radius: Optional[float] = None,
    max_matches: Optional[int] = None,
) -> Result: ...
def db(
    X: npt.ArrayLike,
    top: int = 1,
    threads: int = 0,
    memory: Memory = None,
    temp: Union[str, PathLike[str], None] = None,
    seed: Optional[int] = None,
    fast: bool = True,
    progress: Optional[Progress] = None,
    join: Optional[npt.ArrayLike] = None,
    discords: int = 0,
    radius: Optional[float] = None,
    max_matches: Optional[int] = None,
) -> Result: ...
@overload
def profile(
    x: npt.ArrayLike,
    length: Optional[int] = None,
    exclusion: Optional[int] = None,
    threads: int = 0,
    join: Optional[npt.ArrayLike] = None,
    memory: Memory = None,
    temp: Union[str, PathLike[str], None] = None,
    progress: Optional[Progress] = None,
    neighbors: int = 1,
    sides: Literal[False] = False,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int64]]: ...
@overload
def profile(
    x: npt.ArrayLike,
    length: Optional[int] = None,
    exclusion: Optional[int] = None,
    threads: int = 0,
    join: Optional[npt.ArrayLike] = None,
    memory: Memory = None,
    temp: Union[str, PathLike[str], None] = None,
    progress: Optional[Progress] = None,
    neighbors: int = 1,
    *,
    sides: Literal[True],
) -> tuple[
    npt.NDArray[np.float64],
    npt.NDArray[np.int64],
    npt.NDArray[np.float64],
    npt.NDArray[np.int64],
    npt.NDArray[np.float64],
    npt.NDArray[np.int64],
]: ...
@overload
def profile(
    x: npt.ArrayLike,
    length: Optional[int] = None,
    exclusion: Optional[int] = None,
    threads: int = 0,
    join: Optional[npt.ArrayLike] = None,
    memory: Memory = None,
    temp: Union[str, PathLike[str], None] = None,
    progress: Optional[Progress] = None,
    neighbors: int = 1,
    sides: bool = False,
) -> tuple[npt.NDArray[Any], ...]: ...
def plot(x: npt.ArrayLike, result: Result, ax: Any = None) -> Any: ...
