1j
1.5j
1e3J
0j
1_0j
