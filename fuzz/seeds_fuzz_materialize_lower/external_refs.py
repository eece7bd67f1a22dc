tesvaro_bind_external(x)
y = [x for x in x]
obj.tesvaro_ref("a.b")._ = tesvaro_ref(external=x)
del tesvaro_export(n).tesvaro_v
