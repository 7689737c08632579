"""The installed package as a type checker and a reader of help() see it."""
import ast
import inspect
import pydoc
from pathlib import Path

import pytest

import quillmark

STUB = Path(quillmark.__file__).with_name("__init__.pyi")


def stub_definitions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    names, functions = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
            if isinstance(node, ast.FunctionDef):
                functions[node.name] = node.args
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return names, functions


def test_the_stub_and_py_typed_are_installed():
    assert STUB.is_file()
    assert STUB.with_name("py.typed").is_file()


def test_the_stub_declares_every_public_name():
    names, _ = stub_definitions()
    assert set(quillmark.__all__) | {"__version__"} <= names


@pytest.mark.parametrize("name", ["set_info", "get_info", "strip_info", "key_from_file"])
def test_the_stub_has_the_signature_of_the_function(name):
    _, functions = stub_definitions()
    stub = functions[name]
    runtime = inspect.signature(getattr(quillmark, name)).parameters.values()
    positional = [p.name for p in runtime if p.kind is p.POSITIONAL_OR_KEYWORD]
    keyword_only = [p.name for p in runtime if p.kind is p.KEYWORD_ONLY]
    assert [a.arg for a in stub.args] == positional
    assert [a.arg for a in stub.kwonlyargs] == keyword_only
    # Every keyword-only flag has a default in both.
    assert all(d is not None for d in stub.kw_defaults)
    assert all(p.default is not p.empty for p in runtime if p.kind is p.KEYWORD_ONLY)


@pytest.mark.parametrize("name", quillmark.__all__)
def test_every_public_name_is_documented(name):
    value = getattr(quillmark, name)
    if inspect.isclass(value) or inspect.isfunction(value):
        assert value.__module__ == "quillmark"
        assert inspect.getdoc(value) and len(inspect.getdoc(value)) > 40


def test_help_shows_clean_signatures():
    # help() prints the signatures; a quoted annotation would show as a
    # ForwardRef there.
    shown = pydoc.render_doc(quillmark, renderer=pydoc.plaintext)
    assert "ForwardRef" not in shown
    for name in ("set_info", "get_info", "strip_info", "key_from_file"):
        signature = str(inspect.signature(getattr(quillmark, name)))
        assert "ForwardRef" not in signature
        assert "os.PathLike" in signature, signature
