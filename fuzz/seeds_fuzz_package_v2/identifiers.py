import a__tesvaro_arg__ as b__tesvaro_keep__
from x__tesvaro_arg__.y import z
def f(p__tesvaro_param_hole__, *, k__tesvaro_arg__=v__tesvaro_keep__): pass
class K(m__tesvaro_keep__=1): pass
