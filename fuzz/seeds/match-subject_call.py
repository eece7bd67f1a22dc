match f(x):
    case {**rest}:
        pass
