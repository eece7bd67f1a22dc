def tesvaro_params(a__tesvaro_arg__, b__tesvaro_param_hole__):
    pass
