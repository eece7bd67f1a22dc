tesvaro_pyimport(module=os.path, names=(join,))
tesvaro_pyimport(module=json)
class Box:
    def build(self, items, n__tesvaro_param_hole__):
        tesvaro_comment("note \udc80")
        for item in tesvaro_for(items):
            out = tesvaro_ref("pkg.value")
        tesvaro_hole(body)
