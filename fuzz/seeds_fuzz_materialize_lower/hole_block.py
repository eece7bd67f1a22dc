with tesvaro_hole(h) as tesvaro_fallback:
    def f(a, b=tesvaro_ref("q.r")):
        tesvaro_pass(x, outer_bind=True)
        return tesvaro_ref("a.b").tesvaro_v
