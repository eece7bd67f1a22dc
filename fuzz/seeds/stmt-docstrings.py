def f():
    """doc"""
class A:
    "doc"
