tesvaro_pyimport(module=os.path, names=(join, exists))
tesvaro_pyimport(module=json)
tesvaro_pyimport(names=x, as_=y)
tesvaro_comment('note')
