try:
    a
except* (E, F) as g:
    b
else:
    c
finally:
    d
