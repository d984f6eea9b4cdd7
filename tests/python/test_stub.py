"""The .pyi stub names what the module holds, class by class, and nothing else."""

import ast
import os
import pathlib

import candev


def public(names):
    return {n for n in names if not n.startswith("_")}


def test_stub_matches_the_module():
    stub_path = pathlib.Path(os.environ.get("PYTHONPATH", ".").split(os.pathsep)[0]) / "candev.pyi"
    tree = ast.parse(stub_path.read_text())
    stub = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AnnAssign)):
                    members.add(item.name if isinstance(item, ast.FunctionDef) else item.target.id)
            stub[node.name] = public(members)
        elif isinstance(node, ast.FunctionDef):
            stub[node.name] = None
    assert set(stub) == public(dir(candev))
    for name, members in stub.items():
        thing = getattr(candev, name)
        if members is None:
            continue
        assert members == public(vars(thing)), name
