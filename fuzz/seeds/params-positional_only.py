def f(a, /): pass
def g(a, b=1, /, c=2): pass
