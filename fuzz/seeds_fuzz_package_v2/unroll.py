def f():
    for (a, *b) in tesvaro_for(range(3), step=2):
        pass
    else:
        pass
