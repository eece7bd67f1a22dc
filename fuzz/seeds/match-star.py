match x:
    case [a, *rest]:
        pass
    case [*_, b]:
        pass
