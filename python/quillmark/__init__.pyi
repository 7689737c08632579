import os
from typing import Literal, NamedTuple, Optional, Union, final

__version__: str
SHORT_SIZE: int
LONG_SIZE: int
RECORD_SIZE: int

PathArg = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
TextArg = Union[bytes, str]

class _InfoFields(NamedTuple):
    short: bytes
    long: bytes
    is_record: bool
    evidence: Literal["remembered", "strong", "weak", "none"]

class Info(_InfoFields):
    def __new__(
        cls,
        short: bytes,
        long: bytes,
        is_record: bool,
        evidence: Optional[Literal["remembered", "strong", "weak", "none"]] = ...,
    ) -> "Info": ...

@final
class Key:
    """A key read from a key file; opaque."""

class NotRegularFileError(OSError): ...
class FileInUseError(BlockingIOError): ...
class FileTooLargeError(OSError): ...
class LabelWarning(UserWarning): ...
class KeyWarning(UserWarning): ...

class TimesNotKeptWarning(UserWarning):
    errno: int
    filename: object
    def __init__(self, message: str, errno: int = ..., filename: object = ...) -> None: ...

class MemoryWarning(UserWarning):
    errno: int
    filename: object
    def __init__(self, message: str, errno: int = ..., filename: object = ...) -> None: ...

def set_info(
    path: PathArg,
    short: TextArg,
    long: TextArg,
    *,
    append: bool = ...,
    replace: bool = ...,
    dry_run: bool = ...,
    preserve_times: bool = ...,
    wait: float = ...,
    guess: Optional[bool] = ...,
    key: Optional[Key] = ...,
) -> Literal["added", "replaced"]: ...
def get_info(
    path: PathArg,
    *,
    force: bool = ...,
    wait: float = ...,
    guess: Optional[bool] = ...,
    key: Optional[Key] = ...,
) -> Info: ...
def strip_info(
    path: PathArg,
    *,
    short: Optional[TextArg] = ...,
    long: Optional[TextArg] = ...,
    force: bool = ...,
    dry_run: bool = ...,
    preserve_times: bool = ...,
    wait: float = ...,
    guess: Optional[bool] = ...,
    key: Optional[Key] = ...,
) -> bool: ...
def key_from_file(path: PathArg) -> Key: ...
