match x:
    case [x, *r] if x:
        tesvaro_import(x__tesvaro_arg__, bound=False)
try:
    pass
except x as x:
    x
