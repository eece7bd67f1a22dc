tesvaro_pyimport(os)
with tesvaro_hole(b) as tesvaro_fallback:
    pass

class C(B__tesvaro_arg__, k=tesvaro_hole(k)):
    @tesvaro_insert(b, kind="block", order=1)
    def run__tesvaro_arg__(self, p__tesvaro_param_hole__, *a, q=tesvaro_hole(q), **kw):
        tesvaro_keep(x)
        y = tesvaro_insert(z, f(tesvaro_pass(__tesvaro_assign__v)), pyimport=(tesvaro_pyimport(m),))
        f(*tesvaro_hole(s), **tesvaro_hole(d))
        return tesvaro_ref(a, external=e)

if a:
    pass
elif tesvaro_elif(e):
    tesvaro_comment("c")
