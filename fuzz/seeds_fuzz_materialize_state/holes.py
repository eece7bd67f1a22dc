def f(a, x__tesvaro_param_hole__):
    tesvaro_hole(body)
    y = tesvaro_hole(v)
    return g(*tesvaro_hole(args), **tesvaro_hole(kw))
if a:
    pass
elif tesvaro_elif(e):
    pass
#---
tesvaro_funcargs(1, k=2)
#---
def tesvaro_params(b, c=1):
    pass
#---
def tesvaro_elif():
    if q:
        print(tesvaro_pass(n))
