"""The README's examples run as written."""
import os
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_readme_examples_run(monkeypatch):
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", text, flags=re.S)
    assert len(blocks) >= 5
    monkeypatch.chdir(ROOT)
    os.makedirs("sample/out", exist_ok=True)
    scope = {}
    for block in blocks:
        exec(compile(block, "README.md", "exec"), scope)
