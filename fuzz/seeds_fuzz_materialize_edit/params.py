def f(a, extra__tesvaro_param_hole__: int, b=0):
    x = g(1, *tesvaro_hole(rest), z=2)
    return [x, *tesvaro_hole(r)]
