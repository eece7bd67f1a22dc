type X[T: int, U: (int, str)] = dict[T, U]
