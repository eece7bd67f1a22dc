@tesvaro_insert(n)
def tesvaro_elif(x=tesvaro_hole(d)):
    tesvaro_pass(q, bound=True, outer_bind=False)
