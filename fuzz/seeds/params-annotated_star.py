def f(*args: int, **kwargs: str): pass
