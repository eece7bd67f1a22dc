tesvaro_export(__tesvaro_assign__v)
tesvaro_keep(__tesvaro_assign__v)
def __tesvaro_root__main():
    tesvaro_keep(a)
    x = tesvaro_bind_external(q)
