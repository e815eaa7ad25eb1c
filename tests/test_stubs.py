"""The type stubs shipped with the module match its runtime names and signatures."""
import ast
import inspect
import pathlib

import pytest

import vuzoduvo

STUB = pathlib.Path(__file__).resolve().parent.parent / "python" / "vuzoduvo.pyi"


def stub_classes():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            yield node


def stub_methods(node):
    for item in node.body:
        if isinstance(item, ast.FunctionDef) and (not item.name.startswith("_") or item.name == "__init__"):
            yield item


def stub_parameters(fn):
    args = fn.args.args
    decorators = {d.id for d in fn.decorator_list if isinstance(d, ast.Name)}
    if "staticmethod" not in decorators:
        args = args[1:]
    defaults = [None] * (len(args) - len(fn.args.defaults)) + list(fn.args.defaults)
    return [(a.arg, d is not None) for a, d in zip(args, defaults)], decorators


def runtime_parameters(cls, name):
    sig = inspect.signature(getattr(cls, name))
    params = [p for p in sig.parameters.values() if p.name not in ("self", "cls")]
    return [(p.name, p.default is not inspect.Parameter.empty) for p in params]


def test_stub_names_match_the_module():
    names = [n.name for n in stub_classes()]
    assert names == ["Messenger", "TarnisBase", "MapGisProject", "MapGisColorLib", "MapGisFile", "Projection",
                     "MapGrid", "Geometry"]
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    declared = {t.target.id for t in tree.body if isinstance(t, ast.AnnAssign)}
    assert {"__version__", "__author__", "__copyright__"} <= declared
    stub_all = next(t.value for t in tree.body if isinstance(t, ast.Assign) and t.targets[0].id == "__all__")
    assert ast.literal_eval(stub_all) == vuzoduvo.__all__


@pytest.mark.parametrize("node", list(stub_classes()), ids=lambda n: n.name)
def test_stub_methods_match_runtime_signatures(node):
    cls = getattr(vuzoduvo, node.name)
    stubbed = {fn.name for fn in stub_methods(node) if fn.name != "__init__"}
    own = {name for name, value in vars(cls).items() if not name.startswith("_") and callable(getattr(cls, name))
           and not isinstance(value, type)}
    assert stubbed == own
    for fn in stub_methods(node):
        if fn.name == "__init__":
            continue
        expected, decorators = stub_parameters(fn)
        assert runtime_parameters(cls, fn.name) == expected, fn.name
        raw = vars(cls)[fn.name]
        kind = "staticmethod" if isinstance(raw, staticmethod) else (
            "classmethod" if type(raw).__name__ == "classmethod_descriptor" or isinstance(raw, classmethod) else "")
        assert kind in decorators or (not kind and not decorators & {"staticmethod", "classmethod"}), fn.name


def stub_defaults(fn):
    params, _ = stub_parameters(fn)
    values = [ast.literal_eval(d) for d in fn.args.defaults]
    required = len(params) - len(values)
    return [(name, values[i - required] if i >= required else inspect.Parameter.empty)
            for i, (name, _) in enumerate(params)]


@pytest.mark.parametrize("node", list(stub_classes()), ids=lambda n: n.name)
def test_stub_defaults_are_the_declared_ones(node):
    # A default is declared once, beside the parameter in the binding; the
    # signature line inspect reads is made from that declaration, and the stub
    # must state the same value.
    cls = getattr(vuzoduvo, node.name)
    for fn in stub_methods(node):
        runtime = inspect.signature(cls if fn.name == "__init__" else getattr(cls, fn.name))
        got = [(p.name, p.default) for p in runtime.parameters.values() if p.name not in ("self", "cls")]
        assert got == stub_defaults(fn), f"{node.name}.{fn.name}"
        assert [type(v) for _, v in got] == [type(v) for _, v in stub_defaults(fn)], f"{node.name}.{fn.name}"


def test_stub_constructors_match_runtime():
    for node in stub_classes():
        cls = getattr(vuzoduvo, node.name)
        inits = [fn for fn in stub_methods(node) if fn.name == "__init__"]
        if not inits:
            continue
        expected, _ = stub_parameters(inits[0])
        sig = inspect.signature(cls)
        assert [(p.name, p.default is not inspect.Parameter.empty) for p in sig.parameters.values()] == expected, \
            node.name


def test_stubtest_agrees_with_the_installed_module(tmp_path):
    # The installed stub package against the runtime module, by the type
    # checker's own comparison tool.
    pytest.importorskip("mypy")
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-m", "mypy.stubtest", "vuzoduvo"],
                         capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
