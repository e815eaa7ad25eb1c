import subprocess
import sys
import textwrap

import pytest

import vuzoduvo

CLASSES = ["Messenger", "TarnisBase", "MapGisProject", "MapGisColorLib", "MapGisFile", "Projection", "MapGrid", "Geometry"]
WORKING = CLASSES[2:]


def test_attributes_in_order():
    names = [k for k in vars(vuzoduvo) if not k.startswith("__") or k in ("__version__", "__author__", "__copyright__", "__all__")]
    assert names == ["__version__", "__author__", "__copyright__", "__all__",
                     "os", "re", "sys", "json", "math", "time", "struct",
                     "dataclass", "Callable", "Any", "Iterator", "Union", *CLASSES]
    assert vuzoduvo.__version__ == "2025.9.10"
    assert isinstance(vuzoduvo.__author__, str) and isinstance(vuzoduvo.__copyright__, str)
    assert vuzoduvo.__all__ == ["Messenger", "MapGisProject", "MapGisColorLib", "MapGisFile", "Projection", "MapGrid", "Geometry"]
    import dataclasses, json, typing
    assert vuzoduvo.json is json and vuzoduvo.dataclass is dataclasses.dataclass and vuzoduvo.Union is typing.Union


def test_star_import_binds_exactly_all():
    scope = {}
    exec("from vuzoduvo import *", scope)
    assert sorted(k for k in scope if k != "__builtins__") == sorted(vuzoduvo.__all__)
    assert "TarnisBase" not in scope


def test_class_tree_and_names():
    assert vuzoduvo.Messenger.__bases__ == (object,)
    assert vuzoduvo.TarnisBase.__bases__ == (vuzoduvo.Messenger,)
    for name in WORKING:
        cls = getattr(vuzoduvo, name)
        assert cls.__bases__ == (vuzoduvo.TarnisBase,)
        assert cls.__qualname__ == name and cls.__module__ == "vuzoduvo"
    assert sys.modules["src.vuzoduvo"] is vuzoduvo


def has_chinese(text):
    return any("\u4e00" <= ch <= "\u9fff" for ch in text or "")


@pytest.mark.parametrize("name", CLASSES)
def test_chinese_docstrings_on_classes_and_public_operations(name):
    cls = getattr(vuzoduvo, name)
    assert has_chinese(cls.__doc__)
    for attr, value in vars(cls).items():
        if attr.startswith("_") or not callable(getattr(cls, attr)):
            continue
        assert has_chinese(getattr(cls, attr).__doc__), f"{name}.{attr}"


def plain_instances():
    # Classes whose constructor needs no arguments.
    for name in ["Messenger", "TarnisBase", "Projection", "MapGrid", "Geometry"]:
        yield getattr(vuzoduvo, name)()


def test_every_object_starts_with_an_empty_subscribers_table():
    for obj in plain_instances():
        assert obj.subscribers == {} and type(obj.subscribers) is dict


def test_instances_are_ordinary_objects():
    class Mine(vuzoduvo.Geometry):
        def __init__(self):
            super().__init__()
            self.note = "kept"

    obj = Mine()
    obj.extra = 1
    assert obj.__dict__ == {"subscribers": {}, "note": "kept", "extra": 1}
    import weakref
    assert weakref.ref(obj)() is obj
    assert isinstance(obj, vuzoduvo.Messenger)


def test_constructor_without_parameters_refuses_arguments():
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 1 positional argument \(2 given\)$"):
        vuzoduvo.Messenger(1)


def test_reimport_yields_the_same_module():
    code = textwrap.dedent("""
        import importlib, sys
        import vuzoduvo
        first = vuzoduvo
        del sys.modules["vuzoduvo"]
        import vuzoduvo
        assert vuzoduvo is first
        importlib.reload(vuzoduvo)
        assert vuzoduvo.Messenger is first.Messenger
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_second_initialisation_is_refused():
    # Running the module's initialisation on another module object.
    code = textwrap.dedent("""
        import ctypes
        import vuzoduvo
        api = ctypes.pythonapi
        api.PyModule_GetDef.restype = ctypes.c_void_p
        api.PyModule_GetDef.argtypes = [ctypes.py_object]
        api.PyModule_New.restype = ctypes.py_object
        api.PyModule_New.argtypes = [ctypes.c_char_p]
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        other = api.PyModule_New(b"vuzoduvo")
        try:
            api.PyModule_ExecDef(other, api.PyModule_GetDef(vuzoduvo))
        except RuntimeError as e:
            print(type(e).__name__, e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == (
        "RuntimeError Module 'tarnispy' has already been imported. Re-initialisation is not supported.")


def test_second_interpreter_is_refused():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed) as info:
            interp.exec("import vuzoduvo")
    finally:
        interp.close()
    assert "Interpreter change detected - this module can only be loaded into one interpreter per process." in str(info.value)


def test_traceback_names_the_operation():
    import traceback
    try:
        vuzoduvo.TarnisBase.bytesToStr(b"x", "no-such-codec")
    except LookupError as e:
        names = [frame.name for frame in traceback.extract_tb(e.__traceback__)]
    assert names[-1] == "src.vuzoduvo.TarnisBase.bytesToStr"
