with tesvaro_hole(h, tesvaro_ref('i')) as tesvaro_fallback:
    x = tesvaro_ref('a')
    for i in tesvaro_for(xs):
        tesvaro_keep(k)
