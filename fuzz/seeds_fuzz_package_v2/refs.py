x = tesvaro_ref('a.b')
tesvaro_ref('a').tesvaro_v = 1
del tesvaro_ref('a')._
y = tesvaro_ref('a', tesvaro_ref('b'))
v = tesvaro_ref(external=e)
