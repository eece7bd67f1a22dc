if a:
    pass
elif b:
    x = y[i + 1]
else:
    while t:
        z = o.m(k=v)
class C:
    def m(self, *, h__tesvaro_param_hole__, **kw):
        pass
