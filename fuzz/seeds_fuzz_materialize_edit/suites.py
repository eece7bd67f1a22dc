try:
    a = {"a": 1, **tesvaro_hole(opts)}
except E:
    del a, b
else:
    f(**tesvaro_hole(o))
finally:
    pass
match s:
    case 1:
        y = a < b < c
