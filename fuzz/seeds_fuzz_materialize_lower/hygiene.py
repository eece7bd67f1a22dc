x = 1
use(x)
tesvaro_pyimport(module=m, names=(x,))
import a.b
tesvaro_pyimport(module=a.c, as_=a)
