tesvaro_pyimport(module=os.path)
limit = tesvaro_bind_external(limit)
x = tesvaro_ref('a.b') + tesvaro_hole(e)
tesvaro_hole(body)
#---
41 + limit
#---
for i in range(3):
    tesvaro_hole(loop)
