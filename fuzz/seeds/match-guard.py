match x:
    case a if a > 0:
        pass
    case _ if (b := 1):
        pass
