class A[T: int, *Ts, **P](B[T], metaclass=M):
    def f[U](self, x: U, /, *a: *Ts, k=1, **kw) -> U:
        return x
type L[T] = list[T]
