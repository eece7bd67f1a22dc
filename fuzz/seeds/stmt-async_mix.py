@d
async def f(a, b=1, *c, d, **e):
    async with x as (y, z):
        async for i in aiter():
            r = [j async for j in g if await j]
            yield f"{r!r:>{w}} {i=}"
    global q
    nonlocal w
