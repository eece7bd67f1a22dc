from a import b
from a.b import c as d, e
from . import x
