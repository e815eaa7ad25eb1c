"""Writing an output file so that no partial file is ever seen under its name.

The content goes to a new file beside the target (same folder, so the final
rename stays on one filesystem and is atomic) and replaces the target only
once it is complete; on any failure the temporary file is removed and an
existing target is left as it was. The file is created the way a plain
``open(path, "w")`` creates one, with mode 0666 less the user's umask:
``tempfile.mkstemp`` would make it 0600, readable by its owner alone.
"""
import os
import secrets


def new_temporary(target):
    """Creates an empty file beside `target` (0666 less the umask) and returns its path."""
    folder, name = os.path.split(os.path.abspath(target))
    for _ in range(100):
        temp = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.part")
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
        os.close(fd)
        return temp
    raise FileExistsError(17, "no free temporary name", os.path.join(folder, f".{name}.*.part"))


def write_replacing(target, write):
    """Calls write(temporary_path), then renames the finished file to `target`."""
    temp = new_temporary(target)
    try:
        write(temp)
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
