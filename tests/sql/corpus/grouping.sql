-- Grouping, HAVING, aggregates with DISTINCT and FILTER, grouped ORDER BY, scalar aggregates and
-- grouped subqueries.
SELECT b, count(*) FROM t1 GROUP BY b
SELECT a, count(*) FROM t1 GROUP BY a
SELECT a FROM t1 GROUP BY a
SELECT b FROM t1 GROUP BY b ORDER BY b
SELECT b FROM t1 GROUP BY b ORDER BY b DESC
SELECT b FROM t1 GROUP BY b ORDER BY b NULLS FIRST
SELECT b, count(a) FROM t1 GROUP BY b
SELECT b, sum(a) FROM t1 GROUP BY b
SELECT b, min(a), max(a) FROM t1 GROUP BY b
SELECT b, min(id), max(id) FROM t1 GROUP BY b ORDER BY 2
SELECT a, b, count(*) FROM t1 GROUP BY a, b
SELECT a, b, count(*) FROM t1 GROUP BY b, a ORDER BY a, b
SELECT count(*) FROM t1
SELECT count(a) FROM t1
SELECT count(b) FROM t1
SELECT count(DISTINCT a) FROM t1
SELECT count(DISTINCT b) FROM t1
SELECT sum(a) FROM t1
SELECT sum(DISTINCT a) FROM t1
SELECT min(a), max(a) FROM t1
SELECT min(b), max(b) FROM t1
SELECT min(DISTINCT a), max(DISTINCT b) FROM t1
SELECT count(*), count(a), count(DISTINCT a), sum(a), min(a), max(a) FROM t1
SELECT count(*) FILTER (WHERE a > 15) FROM t1
SELECT count(a) FILTER (WHERE b = 'y') FROM t1
SELECT sum(a) FILTER (WHERE id < 5) FROM t1
SELECT min(a) FILTER (WHERE b IS NOT NULL), max(a) FILTER (WHERE b IS NULL) FROM t1
SELECT count(DISTINCT a) FILTER (WHERE id > 2) FROM t1
SELECT sum(DISTINCT a) FILTER (WHERE id > 1) FROM t1
SELECT b, count(*) FILTER (WHERE a IS NULL) FROM t1 GROUP BY b
SELECT b, sum(a) FILTER (WHERE a >= 20) FROM t1 GROUP BY b
SELECT b, count(DISTINCT a) FROM t1 GROUP BY b
SELECT b, sum(DISTINCT a) FROM t1 GROUP BY b
SELECT count(*) FROM e
SELECT count(x), sum(x), min(x), max(x) FROM e
SELECT count(*), max(y) FROM e
SELECT count(DISTINCT x), min(y) FROM e
SELECT x, count(*) FROM e GROUP BY x
SELECT y FROM e GROUP BY y
SELECT count(*) FROM t1 WHERE a > 100
SELECT sum(a), max(b) FROM t1 WHERE id > 100
SELECT count(*) FROM t1 WHERE false
SELECT b, count(*) FROM t1 WHERE a > 100 GROUP BY b
SELECT b, count(*) FROM t1 GROUP BY b HAVING count(*) > 1
SELECT b, count(*) FROM t1 GROUP BY b HAVING count(*) = 1
SELECT b FROM t1 GROUP BY b HAVING sum(a) > 20
SELECT b FROM t1 GROUP BY b HAVING max(a) IS NULL
SELECT b FROM t1 GROUP BY b HAVING b IS NOT NULL
SELECT b, sum(a) FROM t1 GROUP BY b HAVING sum(a) > 15 AND count(*) > 1
SELECT b FROM t1 GROUP BY b HAVING count(DISTINCT a) > 1
SELECT b FROM t1 GROUP BY b HAVING count(*) FILTER (WHERE a > 15) > 0
SELECT a FROM t1 GROUP BY a HAVING a > 15 ORDER BY a
SELECT count(*) FROM t1 HAVING count(*) > 5
SELECT count(*) FROM t1 HAVING count(*) > 50
SELECT b, count(*) AS n FROM t1 GROUP BY b ORDER BY n DESC, b
SELECT b, count(*) AS n FROM t1 GROUP BY b ORDER BY n, b NULLS FIRST
SELECT b, count(*) FROM t1 GROUP BY b ORDER BY 2 DESC, 1
SELECT count(*), b FROM t1 GROUP BY b ORDER BY 2
SELECT count(*), b FROM t1 GROUP BY b ORDER BY 1, 2
SELECT b, sum(a) FROM t1 GROUP BY b ORDER BY 2 NULLS FIRST, 1
SELECT b, sum(a) FROM t1 GROUP BY b ORDER BY 2 DESC NULLS LAST, 1
SELECT b FROM t1 GROUP BY b ORDER BY count(*) DESC, b
SELECT b FROM t1 GROUP BY b ORDER BY max(id)
SELECT b FROM t1 GROUP BY b ORDER BY min(a) NULLS FIRST, b
SELECT b, count(*) FROM t1 GROUP BY 1 ORDER BY 1
SELECT a, b, count(*) FROM t1 GROUP BY 1, 2 ORDER BY 1, 2
SELECT b AS label, count(*) FROM t1 GROUP BY label ORDER BY label
SELECT b AS label, count(*) AS n FROM t1 GROUP BY label ORDER BY n DESC, label
SELECT b, count(*) FROM t1 GROUP BY b ORDER BY b LIMIT 2
SELECT b, count(*) FROM t1 GROUP BY b ORDER BY b LIMIT 2 OFFSET 1
SELECT b, count(*) FROM t1 GROUP BY b ORDER BY b OFFSET 3
SELECT b, count(*) FROM t1 GROUP BY b ORDER BY b LIMIT 0
SELECT count(*) FROM t1 LIMIT 0
SELECT count(*) FROM t1 OFFSET 1
SELECT count(*) FROM t1 ORDER BY 1
SELECT count(*) AS n, sum(a) AS s FROM t1 ORDER BY s
SELECT a + 1, count(*) FROM t1 GROUP BY a + 1
SELECT a * 2 AS d FROM t1 GROUP BY a ORDER BY d
SELECT a + 1 FROM t1 GROUP BY a ORDER BY 1
SELECT upper(b), count(*) FROM t1 GROUP BY upper(b)
SELECT coalesce(b, 'none'), count(*) FROM t1 GROUP BY coalesce(b, 'none') ORDER BY 1
SELECT CASE WHEN a > 15 THEN 'hi' ELSE 'lo' END AS band, count(*) FROM t1 GROUP BY band ORDER BY band
SELECT mod(id, 3), count(*), sum(a) FROM t1 GROUP BY mod(id, 3) ORDER BY 1
SELECT mod(id, 2) AS odd, min(id), max(id) FROM t1 GROUP BY odd ORDER BY odd
SELECT length(b), count(*) FROM t1 GROUP BY length(b)
SELECT b, count(*) * 2 FROM t1 GROUP BY b
SELECT b, max(a) - min(a) FROM t1 GROUP BY b
SELECT b, coalesce(sum(a), 0) FROM t1 GROUP BY b
SELECT sum(a) + count(*) FROM t1
SELECT max(a) - min(a), count(*) - count(a) FROM t1
SELECT 'all', count(*) FROM t1
SELECT 1, b, count(*) FROM t1 GROUP BY b
SELECT DISTINCT count(*) FROM t1 GROUP BY b
SELECT DISTINCT a FROM t1 GROUP BY a, b
SELECT a, sum(id) FROM t1 GROUP BY a ORDER BY a NULLS FIRST
SELECT sum(a ORDER BY id), count(b ORDER BY b DESC) FROM t1
SELECT * FROM t1 GROUP BY id, a, b ORDER BY id
SELECT id FROM t1 GROUP BY id HAVING id > 5 ORDER BY id
SELECT c, count(*) FROM t2 GROUP BY c
SELECT id, count(*) FROM t2 GROUP BY id
SELECT id, sum(c), min(d) FROM t2 GROUP BY id ORDER BY id
SELECT d, count(id), count(*) FROM t2 GROUP BY d
SELECT count(DISTINCT id), count(id), count(*) FROM t2
SELECT k, f FROM t3 GROUP BY k, f ORDER BY k
SELECT sum(f), min(f), max(f), count(f) FROM t3
SELECT avg(f) FROM t3
SELECT avg(DISTINCT f) FROM t3 WHERE k < 5
SELECT name, sum(f) FROM t3 GROUP BY name ORDER BY name
SELECT f > 0, count(*) FROM t3 GROUP BY f > 0
SELECT region, count(*) FROM gs GROUP BY region
SELECT region, item, sum(qty) FROM gs GROUP BY region, item ORDER BY region, item
SELECT region, sum(price) FROM gs GROUP BY region ORDER BY region
SELECT region, avg(price) FROM gs GROUP BY region ORDER BY region
SELECT item, avg(price), min(price), max(price) FROM gs GROUP BY item ORDER BY item
SELECT region, count(DISTINCT item) FROM gs GROUP BY region ORDER BY region
SELECT item, count(DISTINCT region), count(region) FROM gs GROUP BY item ORDER BY item
SELECT region, sum(qty) FILTER (WHERE item = 'apple') FROM gs GROUP BY region ORDER BY region
SELECT region, count(*) FILTER (WHERE price > 1), count(*) FILTER (WHERE price IS NULL) FROM gs GROUP BY region ORDER BY region
SELECT region, sum(qty * price) FROM gs GROUP BY region ORDER BY region
SELECT region, max(qty) FROM gs GROUP BY region HAVING max(qty) > 7 ORDER BY region
SELECT item FROM gs GROUP BY item HAVING count(*) >= 2 ORDER BY item
SELECT item, sum(qty) FROM gs GROUP BY item HAVING sum(qty) IS NULL OR sum(qty) < 10 ORDER BY item
SELECT region FROM gs GROUP BY region HAVING min(price) < 1 ORDER BY region
SELECT region, item FROM gs GROUP BY region, item HAVING count(*) > 1
SELECT region, sum(qty) AS total FROM gs GROUP BY region ORDER BY total DESC NULLS LAST
SELECT region, sum(qty) AS total FROM gs GROUP BY region ORDER BY total NULLS FIRST, region
SELECT item, sum(price) FROM gs WHERE qty > 4 GROUP BY item ORDER BY 2 DESC, 1
SELECT sum(DISTINCT price), count(DISTINCT price), avg(DISTINCT price) FROM gs
SELECT min(item), max(item), min(region), max(region) FROM gs
SELECT count(*) FILTER (WHERE region = 'north' AND qty >= 10) FROM gs
SELECT region, count(*) FROM gs WHERE item IS NOT NULL GROUP BY region HAVING count(*) > 1 ORDER BY 2 DESC, 1
SELECT t1.b, count(t2.c) FROM t1 JOIN t2 ON t1.id = t2.id GROUP BY t1.b
SELECT t1.id, count(t2.c) FROM t1 LEFT JOIN t2 ON t1.id = t2.id GROUP BY t1.id ORDER BY t1.id
SELECT t1.id, sum(t2.c) FROM t1 LEFT JOIN t2 ON t1.id = t2.id GROUP BY t1.id HAVING count(t2.id) > 0
SELECT t2.d, count(*) FROM t1 JOIN t2 ON t1.id = t2.id GROUP BY t2.d ORDER BY 1
SELECT t1.b, t2.d, count(*) FROM t1 JOIN t2 ON t1.id = t2.id GROUP BY t1.b, t2.d
SELECT count(*) FROM t1 CROSS JOIN t2
SELECT t1.a, count(*) FROM t1 CROSS JOIN t3 GROUP BY t1.a
SELECT t3.name, count(t1.id) FROM t3 LEFT JOIN t1 ON t1.id = t3.k GROUP BY t3.name ORDER BY t3.name
SELECT x.b, count(*) FROM t1 AS x GROUP BY x.b
SELECT id, (SELECT count(*) FROM t2 WHERE t2.id = t1.id) FROM t1
SELECT id, (SELECT sum(c) FROM t2 WHERE t2.id = t1.id) FROM t1
SELECT id, (SELECT max(c) FROM t2 WHERE t2.id <= t1.id) FROM t1 ORDER BY id
SELECT id FROM t1 WHERE a > (SELECT avg(a) FROM t1)
SELECT id FROM t1 WHERE a = (SELECT max(a) FROM t1)
SELECT id FROM t1 WHERE a = (SELECT min(a) FROM t1 AS x WHERE x.b = t1.b)
SELECT id FROM t1 WHERE 1 < (SELECT count(*) FROM t1 AS x WHERE x.a = t1.a)
SELECT id FROM t1 WHERE a IN (SELECT a FROM t1 GROUP BY a HAVING count(*) > 1)
SELECT id FROM t1 WHERE b IN (SELECT b FROM t1 GROUP BY b HAVING count(*) = 1)
SELECT id FROM t2 WHERE c > ALL (SELECT max(a) FROM t1 GROUP BY b)
SELECT id FROM t2 WHERE c < ANY (SELECT sum(a) * 10 FROM t1 GROUP BY b)
SELECT id FROM t2 WHERE EXISTS (SELECT 1 FROM t1 WHERE t1.id = t2.id GROUP BY t1.b)
SELECT id FROM t2 WHERE EXISTS (SELECT count(*) FROM t1 WHERE t1.id = 999)
SELECT id FROM t2 WHERE NOT EXISTS (SELECT b FROM t1 WHERE t1.id = t2.id GROUP BY b HAVING count(*) > 5)
SELECT b, (SELECT count(*) FROM t2 WHERE t2.d = t1.b) FROM t1 GROUP BY b
SELECT b, count(*) FROM t1 GROUP BY b HAVING count(*) > (SELECT count(*) FROM t2 WHERE d = 'p')
SELECT * FROM (SELECT b, count(*) AS n FROM t1 GROUP BY b) AS d WHERE n > 1
SELECT d.n, count(*) FROM (SELECT b, count(*) AS n FROM t1 GROUP BY b) AS d GROUP BY d.n ORDER BY 1
SELECT max(n) FROM (SELECT b, count(*) AS n FROM t1 GROUP BY b) AS d
SELECT sum(s) FROM (SELECT a, sum(id) AS s FROM t1 GROUP BY a) AS d
WITH c AS (SELECT b, sum(a) AS s FROM t1 GROUP BY b) SELECT b, s FROM c WHERE s IS NOT NULL
WITH c AS (SELECT region, count(*) AS n FROM gs GROUP BY region) SELECT count(*), sum(n), max(n) FROM c
SELECT (SELECT count(*) FROM t1) + (SELECT count(*) FROM t2)
SELECT (SELECT max(a) FROM t1), (SELECT min(c) FROM t2)
SELECT b, count(*) FROM t1 GROUP BY b UNION ALL SELECT d, count(*) FROM t2 GROUP BY d
SELECT a FROM t1 GROUP BY a INTERSECT SELECT c / 10 FROM t2 WHERE c = 100 GROUP BY c
SELECT count(*) FROM gs WHERE price > (SELECT avg(price) FROM gs)
SELECT region, count(*) FROM gs AS o WHERE qty > (SELECT min(qty) FROM gs AS i WHERE i.region = o.region) GROUP BY region
SELECT item, max(qty) FROM gs GROUP BY item HAVING max(qty) = (SELECT max(qty) FROM gs)
