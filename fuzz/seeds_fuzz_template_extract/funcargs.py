tesvaro_funcargs(a, __tesvaro_ph_0__=tesvaro_import(b), __tesvaro_ph_1__=tesvaro_export(c))
