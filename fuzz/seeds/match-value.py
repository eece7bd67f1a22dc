match x:
    case 1:
        pass
    case -1:
        pass
    case a.b:
        pass
