'a' f'b{c}' 'd'
f'{a}' f'{b}'
