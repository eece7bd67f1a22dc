match x:
    case [a] as b:
        pass
    case (1 | 2) as c:
        pass
